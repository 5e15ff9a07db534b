#include "core/media/mirt_media_module.h"

#include <QtCore/QLibrary>
#include <QtCore/QLoggingCategory>

Q_LOGGING_CATEGORY(lcMirtMedia, "velkin.media")

// mirt_media_module_path.cpp
const char* mirtMediaModulePath();

const MirtMediaModule* mirtMediaModule() {
    static const MirtMediaModule* module = [] () -> const MirtMediaModule* {
        // Kept loaded for the life of the process: its objects may live until the end.
        QLibrary library(QString::fromUtf8(mirtMediaModulePath()));
        library.setLoadHints(QLibrary::PreventUnloadHint);
        using Entry = const MirtMediaModule* (*)();
        const auto entry = reinterpret_cast<Entry>(library.resolve(VELKIN_MEDIA_MODULE_ENTRY));
        if (!entry) {
            qCWarning(lcMirtMedia) << "media module not loaded:" << library.errorString();
            return nullptr;
        }
        return entry();
    }();
    return module;
}
