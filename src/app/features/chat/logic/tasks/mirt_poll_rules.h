#pragma once

#include "features/chat/models/mirt_message.h"
#include "features/chat/models/mirt_todo_poll.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

// Rules over polls: drafts and added options, the input as sent, the outbox preview, who may
// vote, add or close, the totals and the selection after a tap. Lengths count code points; now
// is always the caller's (server-corrected) time.

// The first failure of a draft, in a fixed order; none when the draft may be sent.
std::optional<QString> mirtValidatePollDraft(const MirtPollInput& input, const QDateTime& now);
// The input as sent: texts trimmed, an empty deadline dropped.
MirtPollInput mirtPollBuildInput(const MirtPollInput& input);
// What a poll waiting in the outbox shows.
MirtPollView mirtPollPreview(const MirtPollInput& input, qint64 userId);
// The deadline of a queued poll has passed.
bool mirtPollInputExpired(const MirtPollInput& input, const QDateTime& now);

// Closed by hand, or past a deadline that parses.
bool mirtPollIsClosed(const MirtPollView& poll, const QDateTime& now);
bool mirtPollCanVote(const MirtPollView& poll, std::optional<qint64> user, const QDateTime& now);
bool mirtPollCanAddOption(const MirtPollView& poll, std::optional<qint64> user,
                          const QDateTime& now);
bool mirtPollCanClose(const MirtPollView& poll, std::optional<qint64> user, bool isOwnerOrAdmin,
                      const QDateTime& now, bool isDirectRoom);
// The ids of the options the user voted for, in option order.
QList<QString> mirtPollMyVotes(const MirtPollView& poll, std::optional<qint64> user);
// voterCount when the poll carries one; else the distinct voters over all options.
qint64 mirtPollTotal(const MirtPollView& poll);
// The selection to send after tapping an option.
QList<QString> mirtPollToggle(const MirtPollView& poll, const QList<QString>& selection,
                              const QString& tapped);
// The first failure of an option a member adds to an existing poll; none when it may be added.
std::optional<QString> mirtValidatePollOption(const MirtPollView& poll, const QString& text);

// The text a queued poll fails with once its deadline has passed; such a send is never retried.
inline QString mirtPollExpiredError() {
    return QStringLiteral("截止時間已過，請刪除後重新建立");
}

// Whether the conversation may offer to send a failed message again.
bool mirtSendRetryable(const MirtMessageView& message, const std::optional<QString>& error,
                       bool maybeDelivered, bool roomArchived);
