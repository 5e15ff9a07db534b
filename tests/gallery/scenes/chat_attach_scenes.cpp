// The composer while a voice message is recorded: the recording bar above the field.
#include "chat_views/fake_image_factory.h"
#include "core/config/theme/app_theme.h"
#include "core/providers/app_providers.h"
#include "features/chat/views/chat_composer.h"
#include "features/chat/views/chat_composer_sender.h"
#include "features/chat/views/mirt_chat_ui_services.h"
#include "features/stickers/mirt_hide_stickers.h"
#include "foundation/state/provider_container.h"
#include "gallery.h"
#include "platform/preferences/preferences_store.h"
#include "support/fake_clock.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Answers the composer without a server: a send gives a fixed id, typing is ignored and a search
// finds nothing. The coroutines await nothing, so they finish at once.
class AttachSceneSender final : public MirtComposerSender {
public:
    QCoro::Task<QString> send(qint64, MirtSendRequest) override { co_return u"g"_s; }
    void typing(qint64) override {}
    QCoro::Task<QList<MirtZavoCard>> searchZavo(MirtZavoRefType, QString) override { co_return {}; }
};

// Starts at once and never records anything.
class AttachSceneRecorder final : public MirtVoiceRecorder {
public:
    QCoro::Task<bool> start() override { co_return true; }
    // An empty result stands for a recording that left no file, which fits a recorder that never
    // captures sound.
    QCoro::Task<std::optional<QString>> stop() override { co_return std::nullopt; }
    QCoro::Task<void> cancel() override { co_return; }
    // Permission is granted whatever the argument, so no system prompt can hold the scene up.
    QCoro::Task<bool> hasPermission(bool) override { co_return true; }
};

}  // namespace

namespace chat_attach_scenes {

GALLERY_SCENE(u"chat_composer_recording"_s, QSize(640, 240), [](GalleryStage& stage) {
    const auto& theme = AppTheme::of(stage.brightness);
    // The scene moves this clock by hand, so the recorded time in the picture does not depend on
    // how fast the scene runs.
    auto clock = std::make_shared<FakeClock>();
    // Replaces the services the composer works with, so nothing is sent, recorded or stored
    // outside memory. The recorder is overridden with a factory that makes a new recorder at each
    // call and hands over its ownership.
    auto container = std::make_shared<ProviderContainer>(std::vector<ProviderOverride>{
        mirtComposerSenderProvider.overrideWithValue(std::make_shared<AttachSceneSender>()),
        mirtHideStickersProvider.overrideWithValue(false),
        mirtImageProviderFactory.overrideWithValue(std::make_shared<FakeImageFactory>()),
        preferencesStoreProvider.overrideWithValue(std::make_shared<InMemoryPreferencesStore>()),
        mirtVoiceRecorderFactory.overrideWithValue(
            MirtVoiceRecorderFactory([] { return std::make_unique<AttachSceneRecorder>(); }))});
    // The composer is built from the clock and the container themselves, not from the shared
    // pointers, so the stage must keep both alive beyond this function.
    stage.keep.push_back(clock);
    stage.keep.push_back(container);
    auto* outer = new QVBoxLayout(stage.root);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* timeline = new QLabel(u"（對話內容）"_s);
    timeline->setAlignment(Qt::AlignCenter);
    timeline->setStyleSheet(
        u"color: %1; background: %2;"_s.arg(theme.colors.outline.name(), theme.colors.surface.name()));
    // The stretch gives the spare height to the label, which holds the composer at the bottom as
    // in a real conversation.
    outer->addWidget(timeline, 1);
    ChatComposerParams params;
    params.roomId = 1;
    params.roomType = MirtRoomType::group;
    auto* composer = new ChatComposer(*container, *clock, std::move(params));
    outer->addWidget(composer);
    // The order of these three steps matters. Recording is started, pending events are handled so
    // that whatever the start has queued can run, and only then does the clock move, so the whole
    // advance counts as recording time.
    composer->toggleRecord();
    QCoreApplication::processEvents();
    clock->advance(12400);
});

}  // namespace chat_attach_scenes
