#pragma once

#include "features/chat/models/mirt_room.h"
#include "features/chat/models/mirt_room_detail.h"
#include "features/chat/models/protocol/mirt_request_bodies.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/state/container_handle.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class MirtChatRepository;
class MirtPullToRefresh;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class RoomInfoBusyBar;
class RoomMediaSection;
class WatchScope;

struct RoomInfoParams {
    // The side panel beside a conversation has no back control in its bar.
    bool panel = false;
    // The chat list's move-to-category sheet; onBusy hears its request start and end.
    std::function<QCoro::Task<void>(QWidget* context, ProviderContainerHandle container, MirtRoomView room,
                                    std::function<void(bool)> onBusy)>
        moveToCategory;
};

// One room's information, the same as a routed page ("/rooms/:roomId/info") and as the side
// panel beside its conversation: the header, the peer of a direct room, the user's own settings,
// the group settings, the room's meetings, its members, pins and to-dos, and leaving the group. It acts only through the
// repository, which stores what the server returns, so the page redraws from the stored room.
// One action runs at a time; hiding the screen (a closed panel or page) drops what an action in
// flight would still do to it.
class RoomInfoScreen final : public QWidget {
    Q_OBJECT
public:
    using Action = std::function<QCoro::Task<void>(std::shared_ptr<MirtChatRepository>)>;

    RoomInfoScreen(ProviderContainer& container, qint64 roomId, RoomInfoParams params = {},
                   MirtClock& clock = MirtClock::system(), QWidget* parent = nullptr);
    ~RoomInfoScreen() override;

    qint64 roomId() const { return _roomId; }
    bool isBusy() const { return _busy; }
    MirtPullToRefresh* pull() const { return _pull; }

    // Runs the action with the page busy; false when it did not start (busy, signed out) or
    // failed, which shows label + "失敗：" + the error while the page is shown.
    static QCoro::Task<bool> run(QPointer<RoomInfoScreen> self, QString label, Action action);
    // A confirmation with "取消" and the keyed action; only the action is a yes.
    static QCoro::Task<bool> confirm(QPointer<RoomInfoScreen> self, QString key, QString actionLabel,
                                     QString content, QString title, bool danger = true);
    // Asks for the room's detail again without waiting and drops the cached one.
    void reloadDetail();
    // The server-corrected time, the device's while signed out.
    QDateTime now() const;

protected:
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct View;
    void render();
    void rebuild(const View& view);
    void setBusy(bool busy);
    // The page is alive and still the one that started the step.
    static bool current(const QPointer<RoomInfoScreen>& self, int generation);
    void navigate(const QString& location, bool replace);
    void fitContent();

    QWidget* header(const View& view);
    QWidget* peerSection(const View& view);
    QWidget* mySettings(const View& view);
    QWidget* groupSettings(const View& view);
    QWidget* meetingsSection(const View& view);
    QWidget* leaveTile(const View& view);
    QWidget* membersSection(const View& view);
    QWidget* memberTile(const View& view, int index);
    QWidget* externalMembersSection(const View& view);
    QWidget* editableAvatar(const View& view);
    QWidget* pinsSection(const View& view);
    QWidget* todosSection(const View& view);
    // Kept across rebuilds: it watches the media itself and keeps its loaded pictures.
    QWidget* mediaSection();

    // The actions of the settings.
    void toggleMute(bool on);
    void chooseNotifyMode();
    void togglePin(bool on);
    void moveToCategory();
    void hideRoom();
    void rename();
    void setNickname();
    void setTemporary(bool on);
    void setAutoArchive(bool on);
    void pickArchiveAt();
    void unarchive();
    void leave();
    void kick(const MirtMemberView& member);
    void addMembers();
    void changeAvatar();
    void unpin(const QString& messageId);
    // Goes to the conversation at the message, in place of this page.
    void openMessage(const QString& messageId);
    static QCoro::Task<void> muteFlow(QPointer<RoomInfoScreen> self, bool on);
    static QCoro::Task<void> notifyFlow(QPointer<RoomInfoScreen> self);
    static QCoro::Task<void> categoryFlow(QPointer<RoomInfoScreen> self);
    static QCoro::Task<void> hideFlow(QPointer<RoomInfoScreen> self);
    static QCoro::Task<void> renameFlow(QPointer<RoomInfoScreen> self);
    static QCoro::Task<void> nicknameFlow(QPointer<RoomInfoScreen> self);
    static QCoro::Task<void> archiveAtFlow(QPointer<RoomInfoScreen> self);
    static QCoro::Task<void> updateTemporary(QPointer<RoomInfoScreen> self, QString label, MirtUpdateRoomBody body);
    static QCoro::Task<void> myRoomFlow(QPointer<RoomInfoScreen> self, QString label, MirtUpdateMyRoomBody body);
    static QCoro::Task<void> leaveFlow(QPointer<RoomInfoScreen> self);
    static QCoro::Task<void> kickFlow(QPointer<RoomInfoScreen> self, MirtMemberView member);
    static QCoro::Task<void> addMembersFlow(QPointer<RoomInfoScreen> self);
    static QCoro::Task<void> refresh(QPointer<RoomInfoScreen> self);
    static QCoro::Task<void> changeAvatarFlow(QPointer<RoomInfoScreen> self);
    // The runner with the avatar's upload ring shown until the request ends.
    static QCoro::Task<void> uploadAvatar(QPointer<RoomInfoScreen> self, Action action);

    ProviderContainerHandle _container;
    qint64 _roomId;
    RoomInfoParams _params;
    MirtClockHandle _clock;
    bool _busy = false;
    bool _avatarUploading = false;
    // Raised when the page is hidden: steps started before it change nothing afterwards.
    int _generation = 0;
    std::unique_ptr<View> _shown;
    std::optional<MirtRoomView> _room;
    std::unique_ptr<WatchScope> _scope;
    RoomInfoBusyBar* _busyBar;
    QStackedWidget* _stack;
    QWidget* _loading;
    QWidget* _failed;
    QLabel* _failedText;
    QScrollArea* _scroll;
    QWidget* _content = nullptr;
    MirtPullToRefresh* _pull;
    QPointer<RoomMediaSection> _media;
};
