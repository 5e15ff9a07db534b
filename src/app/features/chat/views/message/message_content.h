#pragma once

#include "features/chat/models/chat_message.h"
#include "features/chat/views/cards/bug_report_card.h"
#include "features/chat/views/message/message_text.h"
#include "features/chat/views/message/mirt_media_grid.h"
#include "features/chat/views/message/mirt_voice_player.h"
#include "features/chat/views/mirt_chat_ui_services.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/state/providers.h"

#include <QtGui/QColor>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class MirtImageLoader;
class MirtPageViewState;
class MirtZavoCardStore;

// What the views inside a bubble load and open through; the conversation pane fills it once per
// room from the container. Anything missing leaves its part inert (no pictures, no opening).
struct MirtBubbleServices {
    std::shared_ptr<MirtImageFactory> images;
    std::shared_ptr<MirtImageLoader> mediaLoader;
    MirtUrlOpenerFn openUrl;
    MirtVoicePlayer::PlayerFactory makeAudioPlayer;
    MirtBugDetailLoader bugDetails;
    std::shared_ptr<MirtPageViewState> pageState;
    std::shared_ptr<MirtZavoCardStore> zavoStore;
    QString zavoBase;
    std::function<MirtRoomMedia()> roomMedia;
    std::function<void(MirtMediaOpen)> openViewer;
};

// The container's part of the services: pictures, a media loader, the opener, audio players,
// report details through the signed-in repository and the card store. The pane copies it and adds
// its page state, room media and viewer.
extern const Provider<std::shared_ptr<const MirtBubbleServices>> mirtBubbleServicesProvider;

// A text message, not recalled, without files, of one to three inline emojis and white space.
bool mirtMessageIsBigEmoji(const MirtMessageView& message);

// "[圖片]" and the like for a quoted message's kind; empty for text, system and unknown.
QString mirtReplyKindLabel(MirtMessageKind kind);
// The quote's line: "[貼圖]" alone for a sticker, else the kind label and the snippet.
QString mirtReplyQuoteLine(const MirtReplyRef& reply);

// Everything the body of a bubble is drawn from; equal inputs draw the same body.
struct MirtMessageContentInput {
    ChatMessage message;
    QColor textColor;
    bool mine = false;
    std::optional<qint64> myUserId;
    int contentWidth = 496;
    bool highlighted = false;
    bool quoteFromBlocked = false;
    bool band = false;
    bool canRotate = false;
    bool canSend = false;
    bool desktop = true;
    bool mayViewBugReport = false;

    bool operator==(const MirtMessageContentInput&) const = default;
};

struct MirtMessageContentActions {
    std::function<void(QString quotedId)> quoteTapped;
    MessageTextMenuFn openMenu;
};

// The body of a bubble that is neither recalled nor a poll: the reply quote, then the sticker,
// voice note, media, files, big emojis, text with its cards, or the bug-report card. In the dark
// reply band the quote sits on the bubble and the rest on a dark band below it.
class MirtMessageContent final : public QWidget {
    Q_OBJECT
public:
    // The fixed colours of the dark reply band.
    static QColor bandColor();
    static QColor bandAccent();

    MirtMessageContent(MirtMessageContentInput input, const MirtBubbleServices& services,
                       MirtMessageContentActions actions, MirtClock& clock, QWidget* parent = nullptr);

    const MirtMessageContentInput& input() const { return _input; }
    // The bubble's own inner margin is dropped: the band reaches its edges.
    bool usesBand() const { return _band; }

private:
    QWidget* buildQuote(const MirtReplyRef& reply);
    QWidget* buildBigEmoji(const QList<MirtInlineEmojiRef>& emojis, const QString& text);
    QList<QWidget*> buildBody(const MirtBubbleServices& services, QColor accent, MirtClock& clock);

    MirtMessageContentInput _input;
    MirtMessageContentActions _actions;
    std::shared_ptr<MirtImageFactory> _images;
    bool _band = false;
};
