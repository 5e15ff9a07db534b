/*
 * Carries the in-meeting chat in both directions and looks after the stored copies of its files.
 * Sending everything works through the pending attachments first and the typed draft last, and
 * stops at the first failure or when the attempt number moves on. Incoming handlers wait in a
 * queue that a single pump drains. Both directions end in pushMessage, which publishes the
 * message, trims the history and deletes file copies that no longer fit. Pasted images are tracked
 * beside the pending list, so that the attachment source can discard them once they are sent,
 * removed or refused.
 */
#include "features/meeting/controller/mirt_meeting_controller.h"

#include "core/utils/error_reporter.h"
#include "features/chat/views/mirt_chat_ui_services.h"
#include "features/chat/views/chat_format.h"
#include "features/meeting/logic/mirt_meet_stage.h"
#include "foundation/async/spawn.h"

using namespace Qt::StringLiterals;

namespace {

// Upper bound on the messages held in state: the 501st pushes out the oldest one, along with its
// file copy.
constexpr int kMeetChatKeep = 500;

// An exception_ptr can only be examined by rethrowing it, so it must not be null. The send paths
// use the answer to skip the error report for unavailable media; the user still gets the notice.
bool meetChatUnavailable(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const MirtMediaUnavailable&) {
        return true;
    } catch (...) {
        return false;
    }
}

QString meetTooLargeText() {
    return u"檔案太大：會中聊天單檔上限 "_s + mirtFileSize(kMirtMeetFileMaxBytes);
}

QStringList meetNamesOf(const QList<MirtMeetAttachment>& list) {
    QStringList names;
    for (const auto& a : list) names.append(a->name);
    return names;
}

}  // namespace

// Reads the draft afresh on each call, which lets sendChatAllSteps notice text typed while a send
// was under way. Empty when the controller is not alive or no reader was handed in.
QString MirtMeetingController::draft() const {
    return _alive && _d.draft ? _d.draft() : QString();
}

// Fallback id for an own message that the media returned without one: l1, l2 and so on.
QString MirtMeetingController::nextLocalId() {
    return u"l"_s + QString::number(++_localMsgSeq);
}

void MirtMeetingController::setChatOpen(bool open) {
    if (open) {
        // The count is cleared in the same change that opens the chat, so no listener sees an open
        // chat with unread messages. While it stays open, pushMessage adds nothing to the count.
        change({.unreadChat = 0, .chatOpen = true});
    } else {
        change({.chatOpen = false});
    }
}

void MirtMeetingController::setChatDraft(const QString& text) {
    if (_alive && _d.setDraft) _d.setDraft(text);
}

// Adds the accepted attachments to the pending list and gathers the refusals, too large or empty,
// into one notice with a line for each reason. Nothing is read from disk here; the sizes are those
// the attachments state, and sendChatFile measures again.
void MirtMeetingController::addChatPending(const QList<MirtMeetAttachment>& attachments, bool fromClipboard) {
    const auto split = mirtMeetSplitPending<MirtMeetAttachment>(
        attachments, [](const MirtMeetAttachment& a) { return a->size; });
    QList<MirtMeetAttachment> empty;
    for (const auto& a : attachments) {
        if (a->size < 1) empty.append(a);
    }
    QStringList lines;
    if (!split.tooLarge.isEmpty()) {
        lines.append(meetTooLargeText() + u"："_s + meetNamesOf(split.tooLarge).join(u"、"_s));
    }
    if (!empty.isEmpty()) lines.append(u"已略過空的檔案："_s + meetNamesOf(empty).join(u"、"_s));
    if (!lines.isEmpty()) notice(lines.join(u'\n'), true);
    if (fromClipboard) {
        // An accepted paste is remembered until it is sent or removed. A refused one never enters
        // the pending list, so it has to be discarded right here. The contains check keeps one
        // entry per attachment, because discardIfClipboard removes only one.
        for (const auto& a : attachments) {
            if (split.accepted.contains(a)) {
                if (!_clipboardPending.contains(a)) _clipboardPending.append(a);
            } else if (_d.attachSource) {
                mirtSpawn(_d.attachSource->discardClipboardImage(*a));
            }
        }
    }
    if (!split.accepted.isEmpty()) change({.chatPending = state().chatPending + split.accepted});
}

void MirtMeetingController::removeChatPending(const MirtMeetAttachment& attachment) {
    // An attachment already in a running batch can't be withdrawn; sendChatPending takes it off
    // the list itself when it has gone out.
    if (state().chatPendingSending.contains(attachment) || !state().chatPending.contains(attachment)) return;
    auto pending = state().chatPending;
    pending.removeOne(attachment);
    change({.chatPending = pending});
    discardIfClipboard(attachment);
}

void MirtMeetingController::discardIfClipboard(const MirtMeetAttachment& attachment) {
    // The removal doubles as the test: false means the attachment was not pasted or has been
    // discarded already, so a tracked entry is discarded once.
    if (!_clipboardPending.removeOne(attachment)) return;
    if (_d.attachSource) mirtSpawn(_d.attachSource->discardClipboardImage(*attachment));
}

void MirtMeetingController::discardPendingClipboard() {
    // The list is emptied before any discard starts, so nothing that runs meanwhile can discard an
    // entry twice. It is emptied even when there is no source.
    const auto pasted = std::exchange(_clipboardPending, {});
    if (!_d.attachSource) return;
    for (const auto& a : pasted) mirtSpawn(_d.attachSource->discardClipboardImage(*a));
}

// Sends one text, trimmed and clipped, and shows it as an own message only after the media's send
// has completed. When the meeting is not live or the text is blank it returns false without a
// notice; sendChatAllSteps explains the first case to the user.
QCoro::Task<bool> MirtMeetingController::sendChat(QString text) {
    // Keeps the controller alive across the wait; without it the coroutine could resume on a
    // destroyed object.
    auto keep = shared_from_this();
    const QString clipped = mirtMeetClipChat(text.trimmed());
    if (!_media || state().phase != MirtMeetPhase::live || clipped.isEmpty()) co_return false;
    try {
        auto sending = _media->sendChat(clipped);
        const MirtMeetSent sent = co_await sending;
        if (!_alive) co_return false;
        MirtMeetChatMessage m;
        m.id = sent.id.isEmpty() ? nextLocalId() : sent.id;
        m.identity = state().identity;
        const auto local = state().local();
        m.name = local ? local->name : u"我"_s;
        m.text = clipped;
        m.at = sent.at;
        m.mine = true;
        pushMessage(std::move(m));
        co_return true;
    } catch (const std::exception&) {
        const auto error = std::current_exception();
        if (!meetChatUnavailable(error)) mirtSpawn(ErrorReporter::caught(error, {}, u"會議聊天送出失敗"_s));
        notice(u"訊息送出失敗，請稍後再試"_s, true);
        co_return false;
    }
}

// Sends one attachment and stores a copy of it for the message list. The size is checked three
// times, since the file may have changed after it was picked: as stated by the attachment, as
// measured on disk before it is loaded into memory, and as actually read.
QCoro::Task<bool> MirtMeetingController::sendChatFile(MirtMeetAttachment attachment) {
    auto keep = shared_from_this();
    if (!_media || state().phase != MirtMeetPhase::live) co_return false;
    if (attachment->size < 1) co_return false;
    if (attachment->size > kMirtMeetFileMaxBytes) {
        notice(meetTooLargeText(), true);
        co_return false;
    }
    const QString name = mirtMeetFileName(attachment->name);
    const qint64 attempt = _attempt;
    const auto media = _media;
    // Evaluated anew at each call: true once the attempt has moved on or another media object is
    // in use. The references point into this coroutine's own frame, which lives across the waits.
    const auto stale = [&] { return !current(attempt, media.get()); };
    try {
        auto measuring = _d.files->length(attachment->path);
        const qint64 length = co_await measuring;
        if (stale()) co_return false;
        if (length > kMirtMeetFileMaxBytes) {
            notice(meetTooLargeText(), true);
            co_return false;
        }
        auto reading = _d.files->read(attachment->path);
        const QByteArray bytes = co_await reading;
        if (stale()) co_return false;
        if (bytes.isEmpty() || bytes.size() > kMirtMeetFileMaxBytes) {
            notice(u"檔案太大或是空的：會中聊天單檔上限 "_s + mirtFileSize(kMirtMeetFileMaxBytes), true);
            co_return false;
        }
        const MirtMeetFileKind kind = fileKind(bytes, attachment->mime);
        if (stale()) co_return false;
        auto sending = media->sendChatFile(bytes, attachment->mime, name);
        const MirtMeetSent sent = co_await sending;
        if (stale()) co_return true;  // it went out; nothing is recorded
        auto writing = _d.files->write(bytes, name);
        const QString copy = co_await writing;
        // The meeting changed while the copy was being written. No message will ever point to it,
        // so it is deleted here; the result stays true because the send itself succeeded.
        if (stale()) {
            mirtSpawn(_d.files->del(copy));
            co_return true;
        }
        MirtMeetChatMessage m;
        m.id = sent.id.isEmpty() ? nextLocalId() : sent.id;
        m.identity = state().identity;
        const auto local = state().local();
        m.name = local ? local->name : u"我"_s;
        m.at = sent.at;
        m.mine = true;
        // The path is that of the stored copy, not of the picked file, so later clean-up by
        // pushMessage or releaseChatFiles leaves the user's original alone.
        m.file = MirtMeetChatFile{name, static_cast<qint64>(bytes.size()), kind, copy};
        pushMessage(std::move(m));
        co_return true;
    } catch (const std::exception&) {
        // A failure that belongs to an abandoned attempt stays silent, or its notice would turn up
        // in the wrong meeting state.
        if (stale()) co_return false;
        const auto error = std::current_exception();
        if (!meetChatUnavailable(error)) mirtSpawn(ErrorReporter::caught(error, {}, u"會議聊天檔案傳送失敗"_s));
        notice(u"檔案傳送失敗，請稍後再試"_s, true);
        co_return false;
    }
}

// Sends the attachments that are pending at the moment of the call, one after another; those added
// during the send wait for the next call. Busy is judged per attempt, so a send still hanging in
// attempt 3 does not block one in attempt 4.
QCoro::Task<MirtMeetSendResult> MirtMeetingController::sendChatPending() {
    auto keep = shared_from_this();
    if (_pendingSendAttempt == _attempt) co_return MirtMeetSendResult::busy;
    QList<MirtMeetAttachment> batch;
    for (const auto& a : state().chatPending) {
        if (!state().chatPendingSending.contains(a)) batch.append(a);
    }
    // An empty batch counts as sent, which lets sendChatAllSteps go on to the text.
    if (batch.isEmpty()) co_return MirtMeetSendResult::sent;
    const qint64 attempt = _attempt;
    _pendingSendAttempt = attempt;
    // The whole batch is marked before the first wait, so removeChatPending refuses even the files
    // whose turn has not come yet.
    change({.chatPendingSending = state().chatPendingSending + batch});
    MirtMeetSendResult result = MirtMeetSendResult::sent;
    for (const auto& a : batch) {
        auto sending = sendChatFile(a);
        const bool ok = co_await sending;
        // Tested before the result, because sendChatFile can return true as well as false for an
        // abandoned attempt, and the lists in state are then no longer this batch's to edit.
        if (_attempt != attempt) {
            result = MirtMeetSendResult::stale;
            break;
        }
        if (!ok) {
            result = MirtMeetSendResult::failed;
            break;
        }
        // Both lists are read again after the wait, since attachments may have been added or
        // removed meanwhile.
        auto pending = state().chatPending;
        pending.removeOne(a);
        auto sendingSet = state().chatPendingSending;
        sendingSet.removeOne(a);
        change({.chatPending = pending, .chatPendingSending = sendingSet});
        discardIfClipboard(a);
    }
    // A newer attempt may have put its own number here, which must survive.
    if (_pendingSendAttempt == attempt) _pendingSendAttempt.reset();
    // What was not sent loses its sending mark but stays pending. If the second of three files
    // fails, the first is gone from the list and the other two can be retried or removed.
    if (_attempt == attempt) {
        auto sendingSet = state().chatPendingSending;
        for (const auto& a : batch) sendingSet.removeOne(a);
        change({.chatPendingSending = sendingSet});
    }
    co_return result;
}

// Guards the whole sequence, text included, so a second press can't send the draft twice. The flag
// and the mark are reset only if they still belong to this attempt.
QCoro::Task<MirtMeetSendResult> MirtMeetingController::sendChatAll() {
    auto keep = shared_from_this();
    if (_sendAllAttempt == _attempt) co_return MirtMeetSendResult::busy;
    const qint64 attempt = _attempt;
    _sendAllAttempt = attempt;
    change({.chatSending = true});
    auto running = sendChatAllSteps(attempt);
    const MirtMeetSendResult outcome = co_await running;
    if (_sendAllAttempt == attempt) _sendAllAttempt.reset();
    if (_attempt == attempt) change({.chatSending = false});
    co_return outcome;
}

QCoro::Task<MirtMeetSendResult> MirtMeetingController::sendChatAllSteps(qint64 attempt) {
    auto keep = shared_from_this();
    auto pendingSend = sendChatPending();
    const auto pending = co_await pendingSend;
    // sendChatFile returns false without a notice when the meeting is not live, so the reason is
    // given here.
    if (pending == MirtMeetSendResult::failed && _attempt == attempt && state().phase != MirtMeetPhase::live) {
        notice(u"目前無法傳送，會議連線恢復後再按送出"_s, true);
    }
    // The text follows only when all attachments went out; otherwise the draft is left as it is.
    if (pending != MirtMeetSendResult::sent) co_return pending;
    const QString text = draft();
    if (text.trimmed().isEmpty()) co_return MirtMeetSendResult::sent;
    auto sending = sendChat(text);
    const bool ok = co_await sending;
    if (_attempt != attempt) co_return MirtMeetSendResult::stale;
    if (!ok) {
        if (state().phase != MirtMeetPhase::live) notice(u"目前無法傳送，會議連線恢復後再按送出"_s, true);
        co_return MirtMeetSendResult::failed;
    }
    // Only what was sent is cleared; text typed meanwhile stays.
    if (draft() == text) setChatDraft(QString());
    co_return MirtMeetSendResult::sent;
}

// Tags the handler with the attempt it arrived in. A running pump will reach the new entry by
// itself, and starting a second one would let a later message overtake a file still being written.
void MirtMeetingController::enqueueInbox(qint64 attempt, std::function<QCoro::Task<void>()> handler) {
    _inbox.append({attempt, std::move(handler)});
    if (!_inboxRunning) mirtSpawn(pumpInbox());
}

QCoro::Task<void> MirtMeetingController::pumpInbox() {
    auto keep = shared_from_this();
    _inboxRunning = true;
    while (!_inbox.isEmpty()) {
        // Taken into a local that lives until the wait is over: if the handler is a lambda
        // coroutine, it reads its captures from this object while it runs.
        const InboxItem item = _inbox.takeFirst();
        // Entries from an earlier attempt are dropped without being run, so old messages don't
        // reach a new meeting.
        if (!_alive || item.attempt != _attempt) continue;
        try {
            auto handling = item.handler();
            co_await handling;
        } catch (const std::exception&) {
            // One failing handler is reported and the loop goes on. If the error left the loop,
            // _inboxRunning would stay true and no pump would start again.
            mirtSpawn(ErrorReporter::caught(std::current_exception(), {}, u"會中聊天接收處理失敗"_s));
        }
    }
    _inboxRunning = false;
}

// The text is clipped on receipt too, whatever length the sender let through. The name is looked
// up now and stored, so it stays correct after the sender has left.
void MirtMeetingController::onTextReceived(const MirtMeetChatReceived& received) {
    MirtMeetChatMessage m;
    m.id = received.id;
    m.identity = received.identity;
    m.name = nameOf(received.identity);
    m.text = mirtMeetClipChat(received.text);
    m.at = received.at;
    m.mine = mirtMeetSamePerson(received.identity, state().identity);
    pushMessage(std::move(m));
}

// Stores a received file and posts it as a message; empty or oversized content is dropped without
// a notice. The attempt is passed in, not read here, because the handler may run some time after
// the file arrived.
QCoro::Task<void> MirtMeetingController::onFileReceived(MirtMeetFileReceived file, qint64 attempt) {
    auto keep = shared_from_this();
    if (file.bytes.isEmpty() || file.bytes.size() > kMirtMeetFileMaxBytes) co_return;
    // The sender's name is cleaned before it is any part of a path.
    const QString name = mirtMeetFileName(file.name);
    const MirtMeetFileKind kind = fileKind(file.bytes, file.mime);
    if (!current(attempt)) co_return;
    auto writing = _d.files->write(file.bytes, name);
    const QString copy = co_await writing;
    if (!current(attempt)) {
        // No message will refer to this copy any more, so nothing else would delete it.
        mirtSpawn(_d.files->del(copy));
        co_return;
    }
    MirtMeetChatMessage m;
    m.id = file.id;
    m.identity = file.identity;
    m.name = nameOf(file.identity);
    m.at = file.at;
    m.mine = mirtMeetSamePerson(file.identity, state().identity);
    m.file = MirtMeetChatFile{name, static_cast<qint64>(file.bytes.size()), kind, copy};
    pushMessage(std::move(m));
}

// Needs an exact identity match; a sender who is not in the participant list gets a general label.
QString MirtMeetingController::nameOf(const QString& identity) const {
    for (const auto& p : state().participants) {
        if (p.identity == identity) return p.name;
    }
    return u"與會者"_s;
}

// Decides whether a file may be shown as a picture. The stated type is only the first condition:
// the probe must also find dimensions in the bytes. A file that fails any test is still kept, as a
// plain file.
MirtMeetFileKind MirtMeetingController::fileKind(const QByteArray& bytes, const QString& mime) const {
    if (mirtMeetFileKind(mime) != MirtMeetFileKind::image || !_d.imageSize) return MirtMeetFileKind::file;
    const auto size = _d.imageSize(bytes);
    if (!size) return MirtMeetFileKind::file;
    const auto side = [](int v) { return v >= 1 && v <= 8192; };
    if (!side(size->width) || !side(size->height)) return MirtMeetFileKind::file;
    // Both limits are needed: 8192 × 8192 passes the side test but has 67,108,864 pixels and is
    // refused, while 8000 × 5000 is exactly 40,000,000 and passes.
    if (static_cast<qint64>(size->width) * size->height > 40'000'000) return MirtMeetFileKind::file;
    return MirtMeetFileKind::image;
}

// Works on a copy of the list and publishes once at the end, so trimming, eviction and the unread
// count arrive in a single change.
void MirtMeetingController::pushMessage(MirtMeetChatMessage message) {
    QList<MirtMeetChatMessage> messages = state().messages;
    // This and the file flag are read before the message is moved into the list.
    const bool counts = !message.mine && !state().chatOpen;
    const bool hasFile = message.file.has_value();
    messages.append(std::move(message));
    while (messages.size() > kMeetChatKeep) {
        const auto dropped = messages.takeFirst();
        if (dropped.file && dropped.file->path) mirtSpawn(_d.files->del(*dropped.file->path));
    }
    // Text adds no stored bytes, so the budget is checked only when a file comes in. The sizes
    // list has one entry per message, empty where there is no copy, so that the returned indexes
    // fit the message list.
    if (hasFile) {
        QList<std::optional<qint64>> sizes;
        sizes.reserve(messages.size());
        for (const auto& m : messages) {
            sizes.append(m.file && m.file->path ? std::optional<qint64>(m.file->size) : std::nullopt);
        }
        for (const qsizetype i : mirtMeetFileEvictIndexes(sizes, _d.keepBytes)) {
            auto& file = *messages[i].file;
            mirtSpawn(_d.files->del(*file.path));
            // The message stays with its name and size. Clearing the path keeps later passes from
            // counting or deleting the same copy again.
            file.path.reset();
        }
    }
    change({.messages = messages, .unreadChat = state().unreadChat + (counts ? 1 : 0)});
}

// Starts deleting the stored copies and returns the messages without their paths. State is not
// changed here, so the caller has to publish the returned list, or the old one would still point
// to deleted files.
QList<MirtMeetChatMessage> MirtMeetingController::releaseChatFiles() {
    QList<MirtMeetChatMessage> messages = state().messages;
    for (auto& m : messages) {
        if (!m.file || !m.file->path) continue;
        if (_d.files) mirtSpawn(_d.files->del(*m.file->path));
        m.file->path.reset();
    }
    return messages;
}
