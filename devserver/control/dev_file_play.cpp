/*
 * Adds the control route that marks a stored video's play address as ready or not ready, through a
 * flag in the store.
 */
#include "devserver/control/dev_file_play.h"

#include "devserver/http/dev_http.h"
#include "devserver/http/dev_router.h"
#include "devserver/store/dev_store.h"

#include <QtCore/QCborMap>
#include <QtCore/QJsonObject>

using namespace Qt::StringLiterals;

void devRegisterFilePlay(DevRouter& controlRouter, DevStore& store) {
    controlRouter.add("PUT", u"/_dev/files/{fileId}/play"_s, [&store](const DevRequest& r) {
        const QString fileId = r.params.at(0);
        const bool ready = devRequiredBool(devJsonBody(r), u"ready"_s);
        const auto file = store.file(fileId);
        // Existence is tested before the kind, so an unknown id gives 404 and not 400.
        if (!file) throw DevHttpError(404, u"找不到檔案"_s, u"mirt-file-not-found"_s);
        if (file->kind != u"video"_s) throw devBadRequest(u"只有影片有播放位址"_s);
        store.setFilePlayReady(fileId, ready);
        return DevResponse::data(QCborMap());
    });
}
