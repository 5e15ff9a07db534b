#pragma once

#include "core/widgets/overlays/mirt_dialog.h"
#include "features/chat/logic/chat_mentions.h"
#include "features/chat/models/mirt_message.h"
#include "features/chat/models/mirt_room.h"
#include "foundation/state/provider_container.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class MirtEmojiTextEdit;
class MirtEmojiTextEditingController;
class MirtImageFactory;
class QLabel;
class QScrollArea;
class QVBoxLayout;

struct MirtEditMessageParams {
    MirtMessageView message;
    QList<ChatMemberOption> members;  // everyone in the room but the user
    bool offerEveryone = true;        // false in a direct room
    bool desktop = true;              // Enter picks a mention only here
    std::shared_ptr<MirtImageFactory> images;
    // Saves the edit; an error keeps the dialog open with its text under the field.
    std::function<QCoro::Task<void>(QList<MirtInlineEmojiRef> emojis, QList<MirtMention> mentions, QString text)>
        onSave;
};

// The dialog that changes the text of an own sent message, with inline emoji and "@" mentions as
// in the composer. It cannot be dismissed while saving.
class MirtEditMessageDialog final : public MirtDialog {
    Q_OBJECT
public:
    MirtEditMessageDialog(QWidget* parent, MirtEditMessageParams params);
    ~MirtEditMessageDialog() override;

    MirtEmojiTextEditingController& controller() const { return *_ctrl; }
    const QList<MirtMentionCandidate>& candidates() const { return _candidates; }
    QCoro::Task<void> save();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onChanged();
    void pick(const MirtMentionCandidate& candidate);
    void setQuery(std::optional<MentionQuery> query);
    void renderCandidates();
    void setError(const QString& text);

    MirtEditMessageParams _params;
    MirtEmojiTextEditingController* _ctrl;
    MirtEmojiTextEdit* _field;
    QScrollArea* _menu;
    QWidget* _menuBody;
    QVBoxLayout* _menuRows;
    QLabel* _error;
    QList<MirtMention> _picked;
    QString _initialText;
    bool _touched = false;
    bool _saving = false;
    std::optional<MentionQuery> _query;
    QList<MirtMentionCandidate> _candidates;
};

// Opens the edit dialog for the message in the room and sends the edit, only when the text,
// its inline emoji or its mentions changed. Nothing while signed out or once host has gone.
QCoro::Task<void> mirtEditMessage(QWidget* host, ProviderContainerHandle container, MirtMessageView message,
                                  MirtRoomView room);
