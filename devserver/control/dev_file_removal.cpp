/*
 * Adds the control route that deletes an uploaded file's stored bytes and nothing else.
 */
#include "devserver/control/dev_file_removal.h"

#include "devserver/http/dev_http.h"
#include "devserver/http/dev_router.h"
#include "devserver/store/dev_store.h"

#include <QtCore/QCborMap>

using namespace Qt::StringLiterals;

void devRegisterFileRemoval(DevRouter& controlRouter, DevStore& store) {
    controlRouter.add("DELETE", u"/_dev/files/{fileId}"_s, [&store](const DevRequest& r) {
        const QString fileId = r.params.at(0);
        if (!store.file(fileId)) throw DevHttpError(404, u"找不到檔案"_s, u"mirt-file-not-found"_s);
        // Bytes that are already gone match no row, which SQL does not treat as an error.
        store.query(u"DELETE FROM file_bytes WHERE id = ?"_s, {fileId});
        return DevResponse::data(QCborMap());
    });
}
