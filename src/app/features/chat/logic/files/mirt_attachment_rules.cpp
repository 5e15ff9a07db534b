/*
 * Decides how picked files are split into messages and which files on disk the app may treat as
 * its own. Both functions work from their arguments alone and keep no state.
 */
#include "features/chat/logic/files/mirt_attachment_rules.h"

#include "features/chat/logic/chat_model_utils.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

using namespace Qt::StringLiterals;

namespace {
constexpr qsizetype kImagesPerMessage = 9;
}  // namespace

QList<QList<ChatLocalAttachment>> mirtAttachmentBatches(const QList<ChatLocalAttachment>& attachments) {
    QList<ChatLocalAttachment> images;
    QList<ChatLocalAttachment> others;
    for (const auto& a : attachments) {
        (mirtFileKindOfMime(a.mime) == MirtFileKind::image ? images : others).append(a);
    }
    QList<QList<ChatLocalAttachment>> out;
    // Twenty images give groups of 9, 9 and 2, since mid stops at the end of the list.
    for (qsizetype i = 0; i < images.size(); i += kImagesPerMessage) out.append(images.mid(i, kImagesPerMessage));
    for (const auto& other : std::as_const(others)) out.append({other});
    return out;
}

bool mirtIsOwnTempAttachment(const QString& path, const QString& tempFolder) {
    if (path.isEmpty() || tempFolder.isEmpty()) return false;
    const QFileInfo file(path);
    // The file must lie directly in the folder, not in a subfolder; both paths are made absolute
    // and cleaned so that different spellings compare equal.
    if (QDir::cleanPath(file.absolutePath()) != QDir::cleanPath(QDir(tempFolder).absolutePath())) return false;
    // "mirt_voice_12.ogg" matches; "mirt_12.PNG" and "mirt_a.png" do not.
    static const QRegularExpression own(u"^mirt_(voice_)?[0-9]+(\\.[a-z0-9]{1,10})?$"_s);
    return own.match(file.fileName()).hasMatch();
}
