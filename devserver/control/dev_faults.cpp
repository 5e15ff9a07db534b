/*
 * Queues faults for message posts and file uploads and hands them out one request at a time. The
 * POST route turns a kind into a fixed status, text and code, or into one of two drop flags, and
 * stores it with its target and count. The server calls take before it looks for a general fault
 * and acts on the result. The handlers capture this, so the object must live as long as the router
 * dispatches to them.
 */
#include "devserver/control/dev_faults.h"

#include "devserver/http/dev_router.h"

#include <QtCore/QCborMap>
#include <QtCore/QRegularExpression>

using namespace Qt::StringLiterals;

DevSendFaults::DevSendFaults(DevRouter& controlRouter) {
    controlRouter.add("POST", u"/_dev/send-faults"_s, [this](const DevRequest& r) {
        const QJsonObject body = devJsonBody(r);
        const QString kind = devRequiredText(body, u"kind"_s);
        Fault f;
        if (kind == u"unavailable"_s) {
            f.status = 503;
            f.message = u"伺服器暫時無法使用"_s;
            f.code = u"mirt-unavailable"_s;
        } else if (kind == u"archived"_s) {
            f.status = 409;
            f.message = u"此群組已封存"_s;
            f.code = u"mirt-room-archived"_s;
        } else if (kind == u"not-friend"_s) {
            f.status = 403;
            f.message = u"你們目前不是好友"_s;
            f.code = u"mirt-not-friend"_s;
        } else if (kind == u"bad-request"_s) {
            f.status = 400;
            f.message = devRequiredText(body, u"message"_s);
            f.code = u"mirt-bad-request"_s;
        } else if (kind == u"refuse"_s) {
            f.refuse = true;
        } else if (kind == u"lose-answer"_s) {
            f.loseAnswer = true;
        } else {
            throw devBadRequest(
                u"kind 必須是 unavailable、archived、not-friend、bad-request、refuse 或 lose-answer"_s);
        }
        // The other kinds have fixed texts, so a given message is refused instead of being
        // silently ignored.
        if (kind != u"bad-request"_s && body.contains(u"message"_s)) {
            throw devBadRequest(u"只有 bad-request 可以指定 message"_s);
        }
        const QString target = devOptionalText(body, u"target"_s).value_or(u"messages"_s);
        if (target == u"messages"_s) {
            f.target = Target::messages;
        } else if (target == u"uploads"_s) {
            f.target = Target::uploads;
        } else if (target == u"all"_s) {
            f.target = Target::all;
        } else {
            throw devBadRequest(u"target 必須是 messages、uploads 或 all"_s);
        }
        const qint64 count = devOptionalInteger(body, u"count"_s).value_or(1);
        // Checked before the value is narrowed to int.
        if (count < 1 || count > 10000) throw devBadRequest(u"count 必須介於 1 到 10000"_s);
        f.remaining = static_cast<int>(count);
        f.untilCleared = devOptionalBool(body, u"untilCleared"_s).value_or(false);
        _faults.push_back(f);
        QCborMap out;
        // The number of faults in the queue, not of requests they cover: two faults with count 5
        // report 2.
        out.insert(u"queued"_s, static_cast<qint64>(_faults.size()));
        return DevResponse::data(out);
    });
    controlRouter.add("DELETE", u"/_dev/send-faults"_s, [this](const DevRequest&) {
        _faults.clear();
        return DevResponse::data(QCborMap());
    });
}

bool DevSendFaults::matches(Target target, const DevRequest& request) {
    // Anchored at both ends: /api/mirt/rooms/12/messages is a send, a longer path below it is not.
    static const QRegularExpression messagePath(u"^/api/mirt/rooms/[0-9]+/messages$"_s);
    if (request.method != "POST") return false;
    const bool message = messagePath.match(request.path).hasMatch();
    const bool upload = request.path == u"/api/mirt/files"_s;
    switch (target) {
        case Target::messages: return message;
        case Target::uploads: return upload;
        case Target::all: return message || upload;
    }
    return false;
}

DevSendFaults::Taken DevSendFaults::take(const DevRequest& request) {
    for (auto it = _faults.begin(); it != _faults.end(); ++it) {
        if (!matches(it->target, request)) continue;
        Taken taken;
        taken.refuse = it->refuse;
        taken.loseAnswer = it->loseAnswer;
        // Only answered kinds have a status, so a drop leaves error empty.
        if (!it->refuse && !it->loseAnswer) taken.error.emplace(it->status, it->message, it->code);
        // An untilCleared fault is never counted down; it stays in front of later faults for the
        // same target until the DELETE route clears the queue. The erase invalidates the iterator,
        // which is why the loop returns straight after.
        if (!it->untilCleared && --it->remaining <= 0) _faults.erase(it);
        return taken;
    }
    return {};
}
