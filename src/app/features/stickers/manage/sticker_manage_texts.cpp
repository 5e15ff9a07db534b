/*
 * Turns sticker pack data, import results and typed links into the strings of the sticker
 * management screens. Each function works from its arguments alone and keeps no state; the failure
 * text is the one with a side effect, as it also reports the error. The pack limit in the texts
 * comes from kMirtMaxMyStickerPacks.
 */
#include "features/stickers/manage/sticker_manage_texts.h"

#include "features/chat/logic/chat_error_report.h"
#include "features/chat/providers/mirt_sticker_packs.h"
#include "features/chat/views/mirt_error_text.h"

#include <QtCore/QStringList>

using namespace Qt::StringLiterals;

QString mirtStickerPackSubtitle(const MirtStickerPackView& pack) {
    QStringList parts;
    if (pack.kind == MirtStickerPackKind::emoji) parts << u"表情貼"_s;
    // The count is added for each pack, so the line is not empty: an animated emoji pack of 40
    // from LINE without an author gives "表情貼・40 張・動態・LINE".
    parts << QString::number(pack.stickerCount) + u" 張"_s;
    if (pack.animated) parts << u"動態"_s;
    if (pack.author && !pack.author->isEmpty()) parts << *pack.author;
    if (pack.source == MirtStickerSource::line) parts << u"LINE"_s;
    return parts.join(u"・"_s);
}

QString mirtStickerImportNotice(const MirtStickerImportRes& res) {
    const QString& name = res.pack.name;
    // Tested before existed, so a pack the library already had also gets the full-list text when
    // it did not join mine.
    if (!res.pack.inMine) {
        return u"已匯入「"_s + name + u"」，但我的貼圖已滿 "_s + QString::number(kMirtMaxMyStickerPacks) +
               u" 包，未自動加入"_s;
    }
    if (res.existed) return u"共用庫已有「"_s + name + u"」，已加入我的貼圖"_s;
    return u"已匯入「"_s + name + u"」並加入我的貼圖"_s;
}

QString mirtStickerMineHeader(qsizetype count) {
    return u"拖曳左側把手調整順序（"_s + QString::number(count) + u"／"_s + QString::number(kMirtMaxMyStickerPacks) +
           u" 包）"_s;
}

std::optional<MirtStickerImportHint> mirtStickerImportHint(const QString& typed) {
    const QString text = typed.trimmed();
    // Blank input gives no hint at all, so an untouched field shows no error.
    if (text.isEmpty()) return std::nullopt;
    const auto product = mirtParseLineProductUrl(text);
    if (!product) return MirtStickerImportHint{u"不是 LINE 貼圖／表情貼網址"_s, true};
    const QString kind = product->kind == MirtStickerPackKind::emoji ? u"表情貼"_s : u"貼圖"_s;
    return MirtStickerImportHint{kind + u"・商品編號 "_s + product->productId, false};
}

QString mirtStickerFailText(const QString& title, std::exception_ptr error) {
    reportChatError(error, QString(), title);
    return title + u"："_s + mirtErrorText(error);
}
