/*
 * Makes a user post a run of numbered messages at a steady rate. The control route checks the
 * user, the limits and the membership, then adds a Run to a list and starts its periodic timer.
 * Each tick works out from the clock how many messages should have gone by now and posts the
 * missing ones through the chat. Several runs can be active side by side, each with its own timer.
 */
#include "devserver/control/dev_message_stream.h"

#include "devserver/chat/dev_chat.h"
#include "devserver/http/dev_http.h"
#include "devserver/http/dev_log.h"
#include "devserver/http/dev_router.h"
#include "devserver/store/dev_store.h"
#include "features/chat/models/mirt_message.h"

#include <QtCore/QCborMap>

#include <algorithm>
#include <exception>

using namespace Qt::StringLiterals;

namespace {
constexpr qint64 kMaxStreamCount = 1000000;
constexpr qint64 kMaxStreamRate = 10000;  // messages per second
// 200 ticks a second, so higher rates post several messages per tick: 10000 a second makes 50.
constexpr qint64 kStreamTickMs = 5;
}  // namespace

DevMessageStreams::DevMessageStreams(DevStore& store, DevChat& chat, MirtClock& clock)
    : _store(store), _chat(chat), _clock(clock) {}

void DevMessageStreams::registerControlRoutes(DevRouter& router) {
    // {roomId, count, perSecond, text?}: the user posts count messages, "text #n", one every
    // 1/perSecond seconds from now.
    router.add("POST", u"/_dev/users/{user}/send-stream"_s, [this](const DevRequest& r) {
        const QString key = r.params.at(0);
        bool numeric = false;
        const qint64 asNumber = key.toLongLong(&numeric);
        const auto user = numeric ? _store.user(asNumber) : _store.userByHandleOrEmail(key);
        if (!user) throw DevHttpError(404, u"找不到這位使用者"_s, u"mirt-user-not-found"_s);
        const QJsonObject body = devJsonBody(r);
        const qint64 roomId = devRequiredInteger(body, u"roomId"_s);
        const qint64 count = devRequiredInteger(body, u"count"_s);
        const qint64 perSecond = devRequiredInteger(body, u"perSecond"_s);
        const QString text = devOptionalText(body, u"text"_s).value_or(u"stream"_s);
        if (count < 1 || count > kMaxStreamCount) throw devBadRequest(u"count 必須介於 1 到 1000000"_s);
        if (perSecond < 1 || perSecond > kMaxStreamRate) throw devBadRequest(u"perSecond 必須介於 1 到 10000"_s);
        if (text.trimmed().isEmpty()) throw devBadRequest(u"訊息內容是空的"_s);
        if (!_store.room(roomId)) throw DevHttpError(404, u"找不到聊天室"_s, u"mirt-room-not-found"_s);
        if (!_store.member(roomId, user->id)) {
            throw DevHttpError(403, u"你不是這個聊天室的成員"_s, u"mirt-not-member"_s);
        }

        // Finished runs are removed here and not in tick, which runs inside the run's own timer
        // callback and would destroy that timer during the call.
        _runs.remove_if([](const Run& run) { return run.sent >= run.count; });
        // The timer callback keeps a pointer to this element; a std::list never moves its
        // elements.
        Run& run = _runs.emplace_back();
        run.roomId = roomId;
        run.from = user->id;
        run.text = text;
        run.count = count;
        run.perSecond = perSecond;
        run.startMs = _clock.nowMs();
        run.timer = _clock.periodic(kStreamTickMs, [this, at = &run] { tick(*at); });
        QCborMap out;
        out.insert(u"count"_s, count);
        // Rounded up to the tick-free end: 10 messages at 3 a second give (10000 + 2) / 3 = 3334
        // ms, and at 3333 ms only 9 are due.
        out.insert(u"endsAt"_s, devIsoTime(run.startMs + (count * 1000 + perSecond - 1) / perSecond));
        return DevResponse::data(out);
    });
}

void DevMessageStreams::tick(Run& run) {
    const qint64 elapsed = std::max<qint64>(0, _clock.nowMs() - run.startMs);
    // Counted from the start, so late ticks are made up for and errors do not add up: 40 ms at 50
    // a second makes 2 due. A clock set back gives 0.
    const qint64 due = std::min(run.count, elapsed * run.perSecond / 1000);
    try {
        while (run.sent < due) {
            ++run.sent;
            _chat.post(run.roomId, run.from, u"%1 #%2"_s.arg(run.text).arg(run.sent), std::nullopt);
        }
    } catch (const std::exception& e) {
        // The sender left the room, the room went or the store failed: the stream ends.
        qCWarning(lcDevServer, "send stream in room %lld ended after %lld messages: %s",
                  static_cast<long long>(run.roomId), static_cast<long long>(run.sent), e.what());
        // Marks the run as finished, both for the cancel below and for the clean-up when the next
        // stream starts.
        run.sent = run.count;
    }
    if (run.sent >= run.count) run.timer.cancel();
}
