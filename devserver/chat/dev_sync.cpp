/*
 * Answers a hello with the chat's catch-up frames and lets tests disturb that answer. One control
 * route posts messages in bulk; the other stores a per-user cut in _cutShort, which catchUp
 * consumes the next time it has a single backlog frame to send.
 */
#include "devserver/chat/dev_sync.h"

#include "devserver/chat/dev_chat.h"
#include "devserver/http/dev_http.h"
#include "devserver/http/dev_router.h"
#include "devserver/socket/dev_socket_hub.h"
#include "devserver/socket/frames.h"
#include "devserver/store/dev_store.h"

#include <QtCore/QCborArray>
#include <QtCore/QJsonArray>
#include <QtCore/QMetaObject>

using namespace Qt::StringLiterals;

namespace {
constexpr int kMaxBatch = 5000;
}  // namespace

DevSync::DevSync(DevStore& store, DevChat& chat, DevSocketHub& hub)
    : _store(store), _chat(chat), _hub(hub) {}

// A key that parses as a number is looked up only as an id, so a handle made of digits alone is
// not found by it.
qint64 DevSync::userIdOf(const QString& key) {
    bool numeric = false;
    const qint64 asNumber = key.toLongLong(&numeric);
    const auto user = numeric ? _store.user(asNumber) : _store.userByHandleOrEmail(key);
    if (!user) throw DevHttpError(404, u"找不到這位使用者"_s, u"mirt-user-not-found"_s);
    return user->id;
}

void DevSync::registerControlRoutes(DevRouter& router) {
    // Many messages from one user, each stored and fanned out as a send would be.
    router.add("POST", u"/_dev/messages/batch"_s, [this](const DevRequest& r) {
        const QJsonObject body = devJsonBody(r, 8 * 1024 * 1024);
        const qint64 from = userIdOf(devRequiredText(body, u"from"_s));
        // A missing or non-array value becomes an empty array and is refused by the size check.
        const QJsonArray list = body.value(u"messages"_s).toArray();
        if (list.isEmpty() || list.size() > kMaxBatch) {
            throw devBadRequest(u"messages 必須有 1 到 5000 則"_s);
        }
        QCborArray ids;
        for (const auto& entry : list) {
            const QJsonObject m = entry.toObject();
            const auto posted = _chat.post(devRequiredInteger(m, u"roomId"_s), from,
                                           devRequiredText(m, u"text"_s), std::nullopt);
            ids.append(posted.id);
        }
        QCborMap out;
        out.insert(u"ids"_s, ids);
        return DevResponse::data(out);
    });

    router.add("POST", u"/_dev/users/{user}/catch-up/cut"_s, [this](const DevRequest& r) {
        const qint64 userId = userIdOf(r.params.at(0));
        const QJsonObject body = devJsonBody(r);
        CutShort cut;
        cut.chunk = static_cast<int>(devRequiredInteger(body, u"chunk"_s));
        cut.dropAfter = static_cast<int>(devRequiredInteger(body, u"dropAfter"_s));
        // A chunk below 1 would keep the loop in catchUp from advancing. A dropAfter of 0 is
        // valid: no backlog frame goes out before the drop.
        if (cut.chunk < 1 || cut.dropAfter < 0) throw devBadRequest(u"chunk 至少為 1，dropAfter 不可為負"_s);
        // A second cut for the same user replaces the first.
        _cutShort.insert(userId, cut);
        return DevResponse::data(QCborMap());
    });
}

QList<QByteArray> DevSync::catchUp(qint64 userId, const std::optional<QString>& since) {
    auto frames = _chat.catchUp(userId, since);
    const auto cut = _cutShort.constFind(userId);
    // Any answer other than one backlog frame is returned whole, and the cut stays armed for a
    // later hello.
    if (cut == _cutShort.cend() || frames.size() != 1) return frames;
    const auto parsed = MirtServerMessage::parseUtf8(frames.first());
    const auto* backlog = parsed.as<MirtWsBacklog>();
    if (!backlog) return frames;
    // Copied first, because erasing invalidates the iterator.
    const CutShort c = *cut;
    _cutShort.erase(cut);

    QList<QByteArray> out;
    // With 10 messages, chunk 3 and dropAfter 2, messages 0–2 and 3–5 are sent and the rest
    // withheld. If the backlog runs out sooner, the connection is still closed.
    for (qsizetype at = 0; at < backlog->messages.size() && out.size() < c.dropAfter; at += c.chunk) {
        out.append(devframes::backlog(backlog->messages.mid(at, c.chunk)));
    }
    // After the hub has written the frames above.
    QMetaObject::invokeMethod(
        &_hub, [hub = &_hub, userId] { hub->closeUser(userId, 1001, u"dropped during catch-up"_s); },
        Qt::QueuedConnection);
    return out;
}
