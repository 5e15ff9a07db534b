#pragma once

#include "features/chat/logic/chat_mentions.h"
#include "features/chat/models/mirt_message.h"
#include "features/chat/models/mirt_room.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/state/provider_container.h"

#include <functional>
#include <memory>
#include <optional>

class MirtComposerSender;
class QWidget;

// What the conversation pane decides for its composer; it hands in new ones as they change.
struct ChatComposerParams {
    qint64 roomId = 0;
    MirtRoomType roomType = MirtRoomType::unknown;
    bool locked = false;       // direct room without friendship: the locked bar instead
    bool peerBlocked = false;  // chooses the locked bar's text
    bool readOnly = false;     // the pane hides the composer; nothing takes the focus
    QList<ChatMemberOption> members;  // the other members: mention candidates
    std::optional<MirtMessageView> replyTo;
    std::function<void()> onCancelReply;
    std::function<void()> onSent;
    std::function<void()> onPollSent;
};

// What the composer's parts (text, lookups, attachments, voice, buzz) ask of the frame that holds
// them. The frame outlives its parts, so a part that is still alive may use it; the container and
// the clock may have gone even so, hence the handles.
class ComposerHost {
public:
    virtual const ChatComposerParams& params() const = 0;
    // The composer widget: parent of menus and sheets, where the theme and snack bar are found.
    virtual QWidget* view() = 0;
    virtual ProviderContainerHandle container() const = 0;
    virtual MirtHandle<MirtClock> clock() const = 0;
    // The signed-in user's sender; none while signed out or once the container has gone.
    virtual std::shared_ptr<MirtComposerSender> sender() const = 0;
    virtual void showNotice(const QString& text) = 0;
    // Redraws the composer from its parts' state.
    virtual void refresh() = 0;
    virtual void focusInput() = 0;
    // The reply target for the next attachment or sticker: none once one of them carried it.
    virtual std::optional<MirtMessageView> replyForSend() const = 0;
    virtual void markReplyUsed(const QString& messageId) = 0;

protected:
    ~ComposerHost() = default;
};
