/*
 * Supplies the default save-path picker, which answers none at once, so a save ends before any
 * download starts.
 */
#include "features/chat/platform/mirt_save_path_picker.h"

using namespace Qt::StringLiterals;

namespace {

QCoro::Task<std::optional<QString>> pickNoSavePath(QString) { co_return std::nullopt; }

}  // namespace

const Provider<MirtPickSavePath> mirtSavePathPickerProvider(
    u"mirtSavePathPickerProvider"_s, [](Ref) { return MirtPickSavePath(&pickNoSavePath); });
