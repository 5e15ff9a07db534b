/*
 * Reads the answer to turning a message into a task, checking members the record does not keep
 * before reading the record itself, and words the result for the user.
 */
#include "features/chat/models/protocol/mirt_message_task.h"

#include "foundation/records/json_error.h"

#include <QtCore/QJsonObject>

using namespace Qt::StringLiterals;

MirtMessageToTaskRes MirtMessageToTaskRes::fromJson(const QJsonValue& json) {
    // A value that is no object becomes an empty object here, so it is refused at "taskId".
    const QJsonObject o = json.toObject();
    for (const QString& key : {u"taskId"_s, u"boardId"_s}) {
        if (!o.value(key).isDouble()) {
            throw MirtJsonError(u"MirtMessageToTaskRes"_s, key, u"expected a number"_s);
        }
    }
    const QJsonValue attached = o.value(u"attachedFiles"_s);
    if (!attached.isUndefined() && !attached.isNull() && !attached.isDouble()) {
        throw MirtJsonError(u"MirtMessageToTaskRes"_s, u"attachedFiles"_s, u"expected a number"_s);
    }
    return mirtReadRecord<MirtMessageToTaskRes>(json);
}

QString mirtMessageToTaskNotice(const MirtMessageToTaskRes& res) {
    // Tested before the count, so an answer with existed set and 2 skipped files does not mention
    // the files.
    if (res.existed) return u"這則已傳入過札沃"_s;
    if (res.skippedFiles < 1) return u"已傳入札沃"_s;
    return u"已傳入札沃，"_s + QString::number(res.skippedFiles) + u" 個附件未帶入"_s;
}
