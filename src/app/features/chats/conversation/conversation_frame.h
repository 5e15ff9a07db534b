#pragma once

#include "features/chat/models/mirt_message.h"
#include "foundation/state/provider_container.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtGui/QRgb>

#include <optional>

class ChatComposer;
class ConversationJumpChip;
class ConversationMoreMenu;
class MirtActiveCallBanner;
class MirtCallButtons;
class MirtAvatar;
class MirtBlockedBanner;
class MirtTodoBar;
class MirtClock;
class MirtTimelineView;
class MirtUploadProgressBar;
class QLabel;
class QStackedLayout;
class QToolButton;
class QWidget;
struct ConversationView;

// The conversation's frame, built inside the pane: the header (back, avatar, title and subtitle,
// the call buttons, search or the compact menu, the information toggle), the live call's strip, the not-found page, the to-do bar, the pin bar, the list
// area with its floating buttons and drop layer, the blocked banner, the archived and read-only
// notices, the upload bar and the composer's keyed place, and the inline room-information panel.
// It lays them out by the pane's width and draws them from the latest render; what the user asks
// of them goes out as signals.
class ConversationFrame final : public QObject {
    Q_OBJECT
public:
    static constexpr int wideFrom = 760;      // the inline panel fits from here
    static constexpr int compactBelow = 600;  // header width below which actions fold
    static constexpr int infoPanelWidth = 360;

    ConversationFrame(QWidget* pane, ProviderContainer& container, MirtClock& clock, const ConversationView& view,
                      qint64 roomId, bool standalone);
    ~ConversationFrame() override;

    MirtTimelineView* list() const { return _list; }
    ChatComposer* composer() const;
    // Where files are dropped, and the wash shown while they hover.
    QWidget* dropZone() const { return _column; }
    QWidget* dropLayer() const { return _dropLayer; }
    bool infoOpen() const { return _infoOpen; }
    int pinIndex() const { return _pinIndex; }

    // The not-found page while the room is unknown (a spinner until the detail fails).
    void renderNotFound();
    void renderHeader();
    // The pin bar, the list or its loading state, banners, notices and the composer.
    void renderBody(const std::optional<MirtMessageView>& replyTo);
    void renderPinBar();
    // The composer gets new params only when what it shows changes.
    void renderComposer(const std::optional<MirtMessageView>& replyTo);
    void applyLayout();
    // The back controls and the inline panel follow; everything else the user has open stays.
    void setStandalone(bool standalone);
    // The floating buttons and the jump chip over the list.
    void setFloating(bool newBelow, bool atBottom, bool jumpSearching);

Q_SIGNALS:
    void backRequested();
    void searchRequested();
    void roomInfoRequested();
    // A pin to show, chosen on the pin bar.
    void pinChosen(const QString& messageId);
    // A to-do to show, chosen on the to-do bar.
    void todoChosen(const QString& messageId);
    void toBottomClicked();
    void jumpCancelled();
    // The composer dropped its reply, or sent (a poll, or anything else).
    void replyCancelled();
    void sent();
    void pollSent();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build(ProviderContainer& container, MirtClock& clock);
    void onPinTap();
    void openInfo(bool wide);
    void toast(const QString& text);

    QWidget* _pane;
    ProviderContainerHandle _container;
    const ConversationView& _view;
    const qint64 _roomId;
    bool _standalone;
    bool _infoOpen = false;
    int _pinIndex = 0;
    bool _compact = false;
    bool _wide = false;
    QRgb _styledFor = 0;
    QString _avatarFor;
    QString _composerKey;

    QWidget* _page = nullptr;
    QWidget* _notFound = nullptr;
    QToolButton* _notFoundBack = nullptr;
    QToolButton* _back = nullptr;
    QLabel* _notFoundText = nullptr;
    QWidget* _notFoundSpinner = nullptr;
    QWidget* _main = nullptr;
    QWidget* _header = nullptr;
    QWidget* _avatarSlot = nullptr;
    MirtAvatar* _avatar = nullptr;
    QWidget* _tempBadge = nullptr;
    QWidget* _quillowBadge = nullptr;
    QLabel* _title = nullptr;
    QLabel* _subtitle = nullptr;
    MirtCallButtons* _callButtons = nullptr;
    QToolButton* _search = nullptr;
    ConversationMoreMenu* _menu = nullptr;
    QToolButton* _info = nullptr;
    QWidget* _column = nullptr;
    MirtTodoBar* _todoBar = nullptr;
    QWidget* _pinBar = nullptr;
    QLabel* _pinText = nullptr;
    QLabel* _pinCount = nullptr;
    QWidget* _callBannerSlot = nullptr;
    QPointer<MirtActiveCallBanner> _callBanner;
    QWidget* _listArea = nullptr;
    QStackedLayout* _listStack = nullptr;
    QWidget* _loading = nullptr;
    MirtTimelineView* _list = nullptr;
    QToolButton* _toBottom = nullptr;
    QToolButton* _newMessages = nullptr;
    ConversationJumpChip* _jumpChip = nullptr;
    QWidget* _dropLayer = nullptr;
    MirtBlockedBanner* _blockedBanner = nullptr;
    QLabel* _archivedNotice = nullptr;
    QLabel* _announceNotice = nullptr;
    MirtUploadProgressBar* _upload = nullptr;
    QWidget* _composerSlot = nullptr;
    QPointer<ChatComposer> _composer;
    QWidget* _rule = nullptr;
    QWidget* _infoPanel = nullptr;
};
