#pragma once

#include "features/chat/models/chat_message.h"
#include "features/chat/models/mirt_room.h"
#include "foundation/state/provider_container.h"

#include <QCoro/QCoroTask>
#include <QtWidgets/QWidget>

#include <memory>

class MirtChatRepository;

// The failed messages of the room that "retry all" sends again, in timeline order: failed rows
// with a client id, leaving out those that would only fail again (inline emojis gone, unreadable
// attachment, poll past its deadline) and, in an archived room, all but the maybe-delivered.
QStringList mirtRetryAllIds(const QList<ChatMessage>& visible, bool archived);

// What the sheet of one failed message offers.
struct MirtFailedSheetOptions {
    QString title;
    QString subtitle;  // empty: none
    bool retry = false;
    qsizetype retryAll = 0;  // the entry shows only for more than one
    bool retryPlain = false;
    bool discard = false;
    bool operator==(const MirtFailedSheetOptions&) const = default;
};
MirtFailedSheetOptions mirtFailedSheetOptions(const ChatMessage& message, bool archived, qsizetype retryAll);

// The sheet's content; a tapped entry emits its value ("retry", "retryAll", "retryPlain",
// "discard").
class MirtFailedMessageSheet final : public QWidget {
    Q_OBJECT
public:
    explicit MirtFailedMessageSheet(const MirtFailedSheetOptions& options, QWidget* parent = nullptr);

Q_SIGNALS:
    void chosen(const QString& value);
};

// The text shown when the outbox would not delete a row because it is on its way right now.
QString mirtDiscardRefusedText();

// Deletes the unsent row; when the outbox refuses while the row is still there (it is being
// delivered), the user is told on host. A row gone meanwhile (sent or deleted) shows nothing.
QCoro::Task<bool> mirtDiscardPending(QWidget* host, std::shared_ptr<MirtChatRepository> repository,
                                     QString clientMsgId);

// Tapping a failed message's mark: the sheet over host's window and the chosen action. Errors
// are reported and shown by toast; nothing runs once host has gone.
QCoro::Task<void> showMirtFailedMessageSheet(QWidget* host, ProviderContainerHandle container,
                                             ChatMessage message, MirtRoomView room);
