#pragma once

#include "core/widgets/lists/timeline_view.h"
#include "features/chat/logic/chat_model_utils.h"
#include "features/chat/logic/chat_status.h"
#include "features/chat/models/mirt_room.h"
#include "features/chat/models/mirt_room_detail.h"
#include "features/chat/providers/room_timeline.h"
#include "features/chat/views/cards/mirt_system_cards.h"
#include "features/chat/views/message/message_bubble.h"
#include "features/chats/conversation/menus/mirt_message_menu.h"
#include "features/chats/conversation/menus/mirt_sender_sheet.h"
#include "features/chats/conversation/timeline/conversation_rows.h"
#include "features/chats/conversation/timeline/conversation_scroll.h"
#include "foundation/async/subscription.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <memory>
#include <optional>
#include <vector>

class ConversationJumpChip;
class ConversationMoreMenu;
class MirtAvatar;
class MirtBlockedBanner;
class MirtChatRepository;
class MirtPageViewState;
class MirtUploadProgressBar;
class MirtConversationListModel;
class MirtMediaFetcher;
class ProviderContainer;
class ScreenshotTargetRegistry;
struct ScreenshotTarget;
class QLabel;
class QStackedLayout;
class QToolButton;
class WatchScope;

// One room's conversation: header, strips and pin bar, the bottom-up message list, the
// read-only notice and the composer's place; the room information panel sits beside it in a
// wide pane. Standing alone (a narrow window) it has its own back control and never shows the
// panel. Everything it shows comes from the container's providers.
class ChatComposer;

class ConversationPane final : public QWidget, private MirtTimelineRowFactory {
    Q_OBJECT
public:
    static constexpr int wideFrom = 760;          // the inline panel fits from here
    static constexpr int compactBelow = 600;      // header width below which actions fold
    static constexpr int infoPanelWidth = 360;
    static constexpr qreal bottomSlackPx = 48;    // "at the bottom"

    ConversationPane(ProviderContainer& container, qint64 roomId, bool standalone,
                     std::optional<QString> msg, std::optional<QString> t,
                     QWidget* parent = nullptr);
    ~ConversationPane() override;

    qint64 roomId() const { return _roomId; }
    bool standalone() const { return _standalone; }
    const std::optional<QString>& msg() const { return _msg; }
    const std::optional<QString>& t() const { return _t; }
    // Jumps again when msg or t differ from the previous ones.
    void setJump(std::optional<QString> msg, std::optional<QString> t);

    MirtTimelineView* messageList() const { return _list; }
    ConversationScroll* scroll() const { return _scroll; }
    bool infoOpen() const { return _infoOpen; }
    int pinIndex() const { return _pinIndex; }
    // The message a reply is being written to, set by the message menu.
    void setReplyTo(std::optional<MirtMessageView> message);
    const std::optional<MirtMessageView>& replyTo() const { return _replyTo; }

Q_SIGNALS:
    void backRequested();
    void roomInfoRequested();
    void searchRequested();
    // A message to show (a pin's, later a to-do's); the list jumps to it, paging back as needed.
    void jumpRequested(const QString& messageId);
    // Another room to show: pushed over this one, or in its place.
    void roomRequested(qint64 roomId, bool push);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // What one render derived from the providers; the rows' callbacks read the latest one.
    struct Derived {
        std::optional<MirtRoomView> room;
        std::optional<MirtRoomDetailRes> detail;
        bool detailFailed = false;
        bool roomLoading = true;
        bool isDirect = false;
        bool isGroup = false;
        bool locked = false;
        bool canCall = false;
        bool readOnly = false;
        bool archived = false;
        bool peerBlocked = false;
        RoomTimelineState timeline;
        MirtReadMarks reads;
        MirtBlockedIds blocked;
        MirtUserStatuses presence;
        std::optional<qint64> myId;
        bool isStaff = false;
        QHash<qint64, std::optional<QString>> avatarById;
        QHash<qint64, QString> nameById;
        QSet<qint64> memberIds;  // the room's current members, from the detail
        QList<MirtMessageView> pins;
        QList<MirtConversationRow> rows;
        QString subtitle;
        bool typing = false;
        std::function<std::optional<MirtStickerRef>(const QString&)> stickerLookup;
        std::weak_ptr<MirtChatRepository> repository;
    };

    // MirtTimelineRowFactory
    QWidget* create(const QModelIndex& index, QWidget* parent) override;
    void update(QWidget* row, const QModelIndex& index) override;

    void buildFrame();
    void subscribe();
    void render();
    void derive(Derived& d);
    void applyLayout();
    void renderHeader();
    void renderBody();
    void renderPinBar();
    void renderComposer();
    void renderRows();
    QString rowKeyFor(const ChatMessage& message);
    void pruneRowKeys();
    QWidget* buildTop(QWidget* parent);
    void updateTop(QWidget* top);
    MirtBubbleParams bubbleParams(const MirtConversationRow& row);
    static QCoro::Task<void> openMessageMenu(QPointer<ConversationPane> pane, ChatMessage message,
                                             QPointer<QWidget> box, QPoint pos);

    void openInfo(bool wide);
    void onPinTap();
    void jumpTo(const QString& messageId);
    void toast(const QString& text);
    ConversationScrollDeps scrollDeps();
    void subscribeScroll();
    void updateFloating();
    void onTodoBusy(const QSet<QString>& busy);
    QDateTime now() const;

    ProviderContainer& _container;
    std::shared_ptr<const MirtSystemCards> _systemCards;  // read once: fixed for the run
    MirtClock& _clock;
    const qint64 _roomId;
    const bool _standalone;
    std::optional<QString> _msg;
    std::optional<QString> _t;
    std::unique_ptr<WatchScope> _scope;
    std::vector<Subscription> _subs;
    Derived _d;

    // State several parts of the pane touch.
    QHash<QString, QString> _rowKeys;  // message key -> row key
    QSet<QString> _livePollRows;       // row keys of live polls: never anchors
    std::optional<MirtMessageView> _replyTo;
    bool _infoOpen = false;
    bool _dropHover = false;
    int _pinIndex = 0;
    QList<qint64> _typingOrder;  // typists in the order they appeared
    MirtConversationRowsBuild _rowsBuild;
    QSet<QString> _todoBusy;     // messages whose to-do change runs

    // Frame.
    QWidget* _page = nullptr;
    QWidget* _notFound = nullptr;
    QLabel* _notFoundText = nullptr;
    QWidget* _notFoundSpinner = nullptr;
    QWidget* _main = nullptr;
    QWidget* _header = nullptr;
    QToolButton* _back = nullptr;
    QToolButton* _notFoundBack = nullptr;
    QWidget* _avatarSlot = nullptr;
    MirtAvatar* _avatar = nullptr;
    QString _avatarFor;
    QWidget* _tempBadge = nullptr;
    QWidget* _quillowBadge = nullptr;
    QLabel* _title = nullptr;
    QLabel* _subtitle = nullptr;
    QToolButton* _search = nullptr;
    ConversationMoreMenu* _menu = nullptr;
    QToolButton* _info = nullptr;
    QWidget* _column = nullptr;
    QWidget* _pinBar = nullptr;
    QLabel* _pinText = nullptr;
    QLabel* _pinCount = nullptr;
    QWidget* _listArea = nullptr;
    QStackedLayout* _listStack = nullptr;
    QWidget* _loading = nullptr;
    MirtTimelineView* _list = nullptr;
    MirtConversationListModel* _model = nullptr;
    QToolButton* _toBottom = nullptr;
    QToolButton* _newMessages = nullptr;
    ConversationJumpChip* _jumpChip = nullptr;
    // Following, read marking, the unread entry and jumps over _list.
    ConversationScroll* _scroll = nullptr;
    QWidget* _dropLayer = nullptr;
    MirtBlockedBanner* _blockedBanner = nullptr;
    QLabel* _archivedNotice = nullptr;
    MirtUploadProgressBar* _upload = nullptr;
    QRgb _styledFor = 0;
    // What the bubbles load and open through: the container's services with this page's
    // fold choices and the room's media.
    std::shared_ptr<MirtPageViewState> _pageState;
    std::shared_ptr<const MirtBubbleServices> _baseServices;
    std::shared_ptr<const MirtBubbleServices> _services;
    QLabel* _announceNotice = nullptr;
    QWidget* _composerSlot = nullptr;
    ChatComposer* _composer = nullptr;
    QString _composerKey;
    QWidget* _rule = nullptr;
    QWidget* _infoPanel = nullptr;
    bool _compact = false;
    bool _wide = false;

    // ---- message actions (conversation_pane_actions.cpp) ----
    MirtMessageMenuActions menuActions();
    // The bubble's own controls: the failed mark, the quote, reaction chips, the to-do tick and the
    // sender's avatar. Reads what bubbleParams set before it.
    void fillBubbleActions(MirtBubbleParams& p, const ChatMessage& message);
    static QCoro::Task<void> react(QPointer<ConversationPane> pane, ProviderContainerHandle container,
                                   MirtMessageView message, QString emoji, std::optional<bool> on);
    enum class PollStep { vote, addOption, close };
    static QCoro::Task<void> pollAction(QPointer<ConversationPane> pane, ProviderContainerHandle container,
                                        QString pollId, PollStep step, QList<QString> options, QString label);
    static QCoro::Task<void> toggleTodo(QPointer<ConversationPane> pane, ProviderContainerHandle container,
                                        MirtMessageView message, bool done);
    static QCoro::Task<void> recall(QPointer<ConversationPane> pane, ProviderContainerHandle container,
                                    MirtMessageView message);
    static QCoro::Task<void> saveImages(QPointer<ConversationPane> pane, ProviderContainerHandle container,
                                        QList<MirtFileRef> images);
    static QCoro::Task<void> sendToTask(QPointer<ConversationPane> pane, ProviderContainerHandle container,
                                        MirtMessageView message, MirtRoomView room);
    static QCoro::Task<void> buzz(QPointer<ConversationPane> pane, ProviderContainerHandle container,
                                  MirtMessageView message, MirtRoomView room);
    static QCoro::Task<void> onFailedTap(QPointer<ConversationPane> pane, ChatMessage message);
    static QCoro::Task<void> onAvatarTap(QPointer<ConversationPane> pane, qint64 senderId, QString name,
                                         std::optional<QString> avatar);
    bool _savingImages = false;  // one image save at a time
    MirtSenderTapGate* _senderTaps = nullptr;

    // ---- file drops and the screenshot target (conversation_pane_drops.cpp) ----
    void onDrop(const QStringList& paths);
    static QCoro::Task<void> runDrop(QPointer<ConversationPane> pane, QStringList paths);
    void registerScreenshotTarget();
    void unregisterScreenshotTarget();
    bool screenshotCanSend() const;
    std::shared_ptr<ScreenshotTarget> _screenshotTarget;
    std::shared_ptr<ScreenshotTargetRegistry> _screenshotRegistry;
};
