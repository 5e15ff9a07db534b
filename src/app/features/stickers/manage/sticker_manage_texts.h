#pragma once

#include "features/chat/models/mirt_sticker.h"

#include <QtCore/QString>

#include <exception>
#include <optional>

// A pack's summary line: "表情貼", "n 張", "動態", the author, "LINE", those that apply, joined by "・".
QString mirtStickerPackSubtitle(const MirtStickerPackView& pack);

// The notice after an import, by whether the pack is now among mine and whether the library
// already had it.
QString mirtStickerImportNotice(const MirtStickerImportRes& res);

// The header over my packs: "拖曳左側把手調整順序（n／50 包）".
QString mirtStickerMineHeader(qsizetype count);

// The line under the import field for its trimmed text: the product found, the error line for
// text that is no store link, none for an empty field; error tells which.
struct MirtStickerImportHint {
    QString text;
    bool error = false;
};
std::optional<MirtStickerImportHint> mirtStickerImportHint(const QString& typed);

// A failed action's notice: the title, "：" and the error's user text. The error goes to
// reportChatError first, which leaves out those the user sees anyway.
QString mirtStickerFailText(const QString& title, std::exception_ptr error);
