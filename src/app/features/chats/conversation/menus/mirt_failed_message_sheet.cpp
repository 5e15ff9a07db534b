/*
 * Handles messages that could not be sent: it decides which of them can be retried together, what
 * the sheet offers for one of them, and carries out the choice. showMirtFailedMessageSheet
 * computes the ids and options first, shows the sheet, and waits for the value that a tapped row
 * emits through chosen. That value selects a repository call, and an exception from it ends in one
 * shared report and toast. The widget that asked may vanish at any wait, so it is held by QPointer
 * and checked again.
 */
#include "features/chats/conversation/menus/mirt_failed_message_sheet.h"

#include "core/widgets/overlays/mirt_bottom_sheet.h"
#include "features/chat/logic/chat_error_report.h"
#include "features/chat/logic/tasks/mirt_poll_rules.h"
#include "features/chat/models/mirt_inline_emoji.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/providers/room_timeline.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/chat/views/mirt_sheet_rows.h"

#include <QtCore/QPointer>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// The error alone is not enough: the message must also still hold inline emojis that are pending.
bool emojiGone(const ChatMessage& m) { return m.hasPendingInlineEmojis() && mirtIsInlineEmojiGoneError(m.error); }

bool pollExpired(const ChatMessage& m) {
    return m.message.kind == MirtMessageKind::poll && m.error == mirtPollExpiredError();
}

}  // namespace

QStringList mirtRetryAllIds(const QList<ChatMessage>& visible, bool archived) {
    QStringList ids;
    for (const auto& m : visible) {
        // The client id is what retryMany receives, so a row without one cannot take part.
        if (m.status != ChatSendStatus::failed || !m.message.clientMsgId || m.message.clientMsgId->isEmpty())
            continue;
        // The attachment error is recognised by its full text. If the wording changes where the
        // error is set, these rows would slip back into the retry.
        if (emojiGone(m) || m.error == u"附件讀取失敗，請重新選擇"_s || pollExpired(m)) continue;
        // In an archived room with three failed rows of which one may have been delivered, just
        // that one remains.
        if (archived && !m.maybeDelivered) continue;
        ids.append(*m.message.clientMsgId);
    }
    return ids;
}

MirtFailedSheetOptions mirtFailedSheetOptions(const ChatMessage& message, bool archived, qsizetype retryAll) {
    MirtFailedSheetOptions o;
    o.title = message.error && !message.error->isEmpty() ? *message.error : u"送出失敗"_s;
    // The maybe-delivered note wins over the emoji note. It fits the options below: such a message
    // gets neither the plain-text retry nor discard, since a copy may already be in the room.
    if (message.maybeDelivered)
        o.subtitle = u"這則訊息可能已送達，只能重新傳送（不會重複）"_s;
    else if (emojiGone(message))
        o.subtitle = u"訊息中的表情貼所屬的包已被刪除或無法使用，可改成純文字重送（表情貼會顯示為「[表情]」）"_s;
    o.retry = mirtSendRetryable(message.message, message.error, message.maybeDelivered, archived);
    // Passed on as it is; the sheet itself drops the entry for 0 or 1.
    o.retryAll = retryAll;
    o.retryPlain = message.hasPendingInlineEmojis() && !message.maybeDelivered && !archived;
    o.discard = !message.maybeDelivered;
    return o;
}

MirtFailedMessageSheet::MirtFailedMessageSheet(const MirtFailedSheetOptions& o, QWidget* parent) : QWidget(parent) {
    setObjectName(u"failedMessageSheet"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->setSpacing(0);
    layout->addWidget(mirtSheetHeader(u"failedHeader"_s, o.title, o.subtitle, this));
    auto add = [&](const QString& key, const QString& icon, const QString& title, const QString& subtitle,
                   const QString& value) {
        auto* row = new MirtSheetActionRow(key, icon, title, subtitle, this);
        // Captures value by copy, because the click comes long after the constructor's temporaries
        // are gone.
        connect(row, &QAbstractButton::clicked, this, [this, value] { Q_EMIT chosen(value); });
        layout->addWidget(row);
    };
    if (o.retry) add(u"retryAction"_s, u"refresh"_s, u"重新傳送"_s, {}, u"retry"_s);
    // Two failed messages give an entry with 2 in its label, a single one gives none.
    if (o.retryAll > 1)
        add(u"retryAllAction"_s, u"list"_s, u"全部重新傳送（%1 則）"_s.arg(o.retryAll), u"已上傳的檔案不會重傳"_s,
            u"retryAll"_s);
    if (o.retryPlain) add(u"retryPlainAction"_s, u"description"_s, u"改成純文字重送"_s, {}, u"retryPlain"_s);
    if (o.discard) add(u"discardAction"_s, u"delete_outline"_s, u"刪除"_s, {}, u"discard"_s);
}

QString mirtDiscardRefusedText() { return u"這則訊息正在傳送中，無法刪除"_s; }

QCoro::Task<bool> mirtDiscardPending(QWidget* hostWidget, std::shared_ptr<MirtChatRepository> repository,
                                     QString clientMsgId) {
    const QPointer<QWidget> host(hostWidget);
    // The deletion does not depend on host, which matters just for the toast. Exceptions pass
    // through to the caller.
    auto discarding = repository->discard(clientMsgId);
    if (co_await std::move(discarding)) co_return true;
    // False covers both a row that has left the outbox and one the queue holds on to.
    auto looking = repository->database().pendingById(clientMsgId);
    const auto row = co_await std::move(looking);
    if (row && host) showMirtToast(host, mirtDiscardRefusedText());
    co_return false;
}

QCoro::Task<void> showMirtFailedMessageSheet(QWidget* hostWidget, ProviderContainerHandle container,
                                             ChatMessage message, MirtRoomView room) {
    const QPointer<QWidget> host(hostWidget);
    ProviderContainer* c = container.get();
    const auto repository = c ? c->read(mirtChatRepositoryProvider) : nullptr;
    const QString clientMsgId = message.message.clientMsgId.value_or(QString());
    if (!repository || clientMsgId.isEmpty() || !host) co_return;

    const bool archived = room.archivedAt.has_value();
    // Fixed before the sheet opens, so retryAll sends exactly the ids counted in the label, even
    // if the timeline changes meanwhile.
    const QStringList all = mirtRetryAllIds(c->read(roomTimelineProvider(room.id)).visibleMessages(), archived);
    const auto options = mirtFailedSheetOptions(message, archived, all.size());

    QWidget* window = host->window();
    auto* content = new MirtFailedMessageSheet(options, window);
    MirtBottomSheetSpec spec;
    spec.key = u"failedMessageBottomSheet"_s;
    auto* sheet = new MirtBottomSheet(window, content, spec);
    // With the sheet as context object, the connection ends when the sheet is destroyed.
    QObject::connect(content, &MirtFailedMessageSheet::chosen, sheet,
                     [sheet](const QString& value) { sheet->finish(QVariant(value)); });
    auto waiting = sheet->open();
    const auto picked = co_await std::move(waiting);
    // An empty result means the sheet was closed without a choice.
    if (!picked || !host) co_return;
    const QString value = picked->toString();

    std::exception_ptr failure;
    try {
        if (value == u"retry"_s) {
            auto retrying = repository->retry(clientMsgId);
            co_await std::move(retrying);
        } else if (value == u"retryAll"_s) {
            auto retrying = repository->retryMany(all);
            co_await std::move(retrying);
        } else if (value == u"retryPlain"_s) {
            auto retrying = repository->retryAsPlainText(clientMsgId);
            co_await std::move(retrying);
        } else if (value == u"discard"_s) {
            auto discarding = mirtDiscardPending(host, repository, clientMsgId);
            co_await std::move(discarding);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    // Reported even when host has gone; the toast needs it alive.
    reportChatError(failure, {}, u"重送／捨棄訊息失敗"_s);
    if (host) showMirtToast(host, mirtErrorText(failure));
}
