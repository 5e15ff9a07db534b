/*
 * Supplies the save-path provider with a function that opens the platform's file picker under a
 * "儲存" button and returns the chosen path.
 */
#include "features/chat/views/mirt_save_dialog.h"

#include "core/widgets/adapters/platform_adapters.h"
#include "features/chat/platform/mirt_save_path_picker.h"

#include <QtWidgets/QApplication>

using namespace Qt::StringLiterals;

namespace {

// The arguments are taken by value so that the coroutine's frame owns them while the dialog is
// open, even if the calling lambda is gone.
QCoro::Task<std::optional<QString>> pickWithSaveDialog(std::shared_ptr<MirtPlatformAdapters> platform,
                                                       QString suggested) {
    // Without adapters or a file picker the answer is an empty path and no dialog opens.
    if (!platform || !platform->filePicker) co_return std::nullopt;
    MirtFilePickOptions options;
    options.acceptLabel = u"儲存"_s;
    auto picking = platform->filePicker->pickSaveFile(QApplication::activeWindow(), std::move(options),
                                                      std::move(suggested));
    co_return co_await std::move(picking);
}

}  // namespace

ProviderOverride mirtSaveDialogOverride() {
    return mirtSavePathPickerProvider.overrideWith([](Ref ref) {
        auto platform = ref.watch(mirtPlatformAdaptersProvider);
        return MirtPickSavePath([platform](QString suggested) {
            return pickWithSaveDialog(platform, std::move(suggested));
        });
    });
}
