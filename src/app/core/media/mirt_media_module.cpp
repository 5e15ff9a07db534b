/*
 * Loads the media module on demand and installs an engine whose factories ask it first. Rooms and
 * video views both reach it through one cached pointer, and inert ones take their place when it is
 * null.
 */
#include "core/media/mirt_media_module.h"

#include "core/media/room/media_room_engine.h"
#include "core/media/room/media_video_view.h"

#include <QtCore/QLibrary>
#include <QtCore/QLoggingCategory>

Q_LOGGING_CATEGORY(lcMirtMedia, "velkin.media")

// mirt_media_module_path.cpp
const char* mirtMediaModulePath();

const MirtMediaModule* mirtMediaModule() {
    // The initialiser runs once, and a null result is cached too: a failed load is not tried again
    // in this process.
    static const MirtMediaModule* module = [] () -> const MirtMediaModule* {
        // Kept loaded for the life of the process: its objects may live until the end.
        QLibrary library(QString::fromUtf8(mirtMediaModulePath()));
        library.setLoadHints(QLibrary::PreventUnloadHint);
        using Entry = const MirtMediaModule* (*)();
        // resolve() loads the library itself, so null covers both a failed load and a missing
        // symbol.
        const auto entry = reinterpret_cast<Entry>(library.resolve(VELKIN_MEDIA_MODULE_ENTRY));
        if (!entry) {
            qCWarning(lcMirtMedia) << "media module not loaded:" << library.errorString();
            return nullptr;
        }
        return entry();
    }();
    return module;
}

void mirtUseModuleMediaRooms() {
    MediaRoomEngine engine;
    engine.createRoom = [](const MediaRoomOptions& options) -> std::unique_ptr<MediaRoom> {
        const MirtMediaModule* module = mirtMediaModule();
        MediaRoom* room = module ? module->createRoom(options, nullptr) : nullptr;
        // Reached without a module and also when the module makes no room.
        if (!room) return createInertMediaRoom(options);
        return std::unique_ptr<MediaRoom>(room);
    };
    engine.createVideoView = [](QWidget* parent) -> MediaVideoView* {
        const MirtMediaModule* module = mirtMediaModule();
        return module ? module->createVideoView(parent) : createInertVideoView(parent);
    };
    setMediaRoomEngine(std::move(engine));
}
