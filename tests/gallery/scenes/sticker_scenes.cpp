// The composer's sticker and emoji panels and the sticker management page, with packs served by
// a loopback server through the real packs holder.
#include "core/providers/app_providers.h"
#include "core/widgets/key_finder.h"
#include "features/chat/data/mirt_chat_api.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/providers/mirt_sticker_packs.h"
#include "features/chat/views/mirt_chat_ui_services.h"
#include "features/stickers/manage/sticker_manage_screen.h"
#include "features/stickers/manage/sticker_pack_preview.h"
#include "features/stickers/panels/mirt_emoji_panel.h"
#include "features/stickers/panels/mirt_sticker_panel.h"
#include "features/stickers/visibility/mirt_hide_stickers.h"
#include "foundation/async/spawn.h"
#include "foundation/errors/mirt_error.h"
#include "foundation/state/provider_container.h"
#include "gallery.h"
#include "platform/preferences/preferences_store.h"
#include "support/fake_clock.h"
#include "support/fake_image_factory.h"
#include "support/test_http_server.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Draws the sticker panel, the emoji panel, the management page and the pack preview from one
// made-up library of five packs. A StickerSceneRig serves the user's own packs from a loopback
// server, while the library itself is a fixed value in the container. Its constructor waits for
// the first answer, so a scene function normally builds its widget on settled state. The rig goes
// into stage.keep because the widgets use its container after the scene function returns. Scenes
// that need another tab or a filled field change the widget once it is built.
MirtStickerPackView stickerScenePack(const QString& id, const QString& name, MirtStickerPackKind kind, int count,
                                     bool animated = false, QString author = {}, bool line = false) {
    MirtStickerPackView p;
    p.id = id;
    p.name = name;
    p.kind = kind;
    p.animated = animated;
    // An empty author leaves the field as it was constructed, rather than storing an empty name.
    if (!author.isEmpty()) p.author = author;
    p.source = line ? MirtStickerSource::line : MirtStickerSource::zip;
    for (int i = 0; i < count; ++i) {
        // Sticker ids count from zero: the pack cats with a count of 12 gets cats-s0 to cats-s11.
        // A count of 0 skips the loop and leaves a pack without stickers.
        p.stickers << fakeStickerRef(id + u"-s"_s + QString::number(i), 120, 120,
                                     u"https://cdn.velkin.test/"_s + id + u"/"_s + QString::number(i) + u".png"_s);
        p.stickers.last().packId = id;
    }
    p.stickerCount = count;
    return p;
}

// The scenes pick packs from this list by index, so its order matters: 0 and 1 are filled sticker
// packs, 2 and 3 are emoji packs, and 4 is a sticker pack with nothing in it. A new pack belongs
// at the end.
QList<MirtStickerPackView> stickerSceneLibrary() {
    return {stickerScenePack(u"cats"_s, u"辦公室貓咪"_s, MirtStickerPackKind::sticker, 12),
            stickerScenePack(u"dogs"_s, u"跳跳小狗"_s, MirtStickerPackKind::sticker, 24, true, u"A"_s, true),
            stickerScenePack(u"faces"_s, u"小表情"_s, MirtStickerPackKind::emoji, 30),
            stickerScenePack(u"hands"_s, u"手勢表情"_s, MirtStickerPackKind::emoji, 16),
            stickerScenePack(u"soon"_s, u"整理中的貼圖"_s, MirtStickerPackKind::sticker, 0)};
}

// The answer the server gives for the user's packs: loaded returns the given list, empty is a
// successful reply with no packs, and failed is an error with status 503.
enum class StickerSceneMine { loaded, empty, failed };

// A holder over a loopback server that answers "my packs" as the scene asks.
struct StickerSceneRig {
    // The clock and the server are declared ahead of the container, so they outlive it when the
    // rig is destroyed.
    FakeClock clock;
    TestHttpServer server;
    std::unique_ptr<ProviderContainer> container;

    StickerSceneRig(StickerSceneMine state, QList<MirtStickerPackView> mine,
                    QList<MirtStickerPackView> library = stickerSceneLibrary()) {
        // The handler captures state and mine by copy, since it runs on later requests, when the
        // constructor's parameters may be gone.
        server.on("GET", u"/api/mirt/stickers/packs"_s, [state, mine](const TestRequest&) {
            if (state == StickerSceneMine::failed) return TestReply::error(503, u"服務暫時無法使用"_s);
            MirtStickerPacksRes res;
            if (state == StickerSceneMine::loaded) res.packs = mine;
            // Whatever the server returns as the user's own is marked so here, because
            // stickerScenePack leaves inMine alone.
            for (auto& p : res.packs) p.inMine = true;
            return TestReply::data(res.toJson().toJsonObject());
        });
        auto api = std::make_shared<MirtChatApi>(std::make_shared<ApiClient>(ApiClientSettings{server.url()}, clock));
        auto queue = std::make_shared<MirtStickerPutQueue>(CancelToken());
        for (auto& p : library) {
            // Keeping the earlier result in the expression stops a later pack from clearing a
            // match. With cats, dogs and faces as mine, the library's cats matches in the first
            // round and stays marked through the other two, while hands and soon match nothing.
            // This marking follows mine whatever state is, so the failed scene passes an empty
            // list.
            for (const auto& m : mine) p.inMine = p.inMine || m.id == p.id;
        }
        std::vector<ProviderOverride> o;
        o.push_back(preferencesStoreProvider.overrideWithValue(
            std::shared_ptr<PreferencesStore>(std::make_shared<InMemoryPreferencesStore>())));
        o.push_back(mirtChatRepositoryProvider.overrideWithValue(nullptr));
        o.push_back(mirtHideStickersProvider.overrideWithValue(false));
        o.push_back(mirtCanImportStickersProvider.overrideWithValue(true));
        o.push_back(mirtImageProviderFactory.overrideWithValue(std::make_shared<FakeImageFactory>()));
        o.push_back(mirtAllStickerPacksProvider.overrideWithValue(AsyncValue<QList<MirtStickerPackView>>::data(library)));
        // Unlike the plain values above, this override builds the real holder, so its loading and
        // its error handling run against the loopback server.
        o.push_back(mirtMyStickerPacksProvider.overrideWith([api, queue](Ref) {
            MirtMyStickerPacks::Inputs in;
            in.queue = queue;
            in.userId = 1;
            in.api = api;
            // Gives the same id as userId above, so the holder sees the user it was made for as
            // still the current one.
            in.currentUser = [] { return std::optional<qint64>(1); };
            // Nothing to refresh: the library is a fixed value in this container.
            in.invalidateLibrary = [] {};
            return MirtMyStickerPacks::create(std::move(in));
        }));
        container = std::make_unique<ProviderContainer>(std::move(o));
        // The holder's first answer, before the picture.
        const auto holder = container->notifier(mirtMyStickerPacksProvider);
        // Server and client need the event loop to make progress, so the constructor runs it by
        // hand in slices of at most 10 ms. The wait ends when the holder is no longer loading or
        // after 3 seconds; in the second case the scene goes on with the loading state.
        QDeadlineTimer deadline(3000);
        while (holder->state().isLoading() && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }
    // Disposing in the destructor body happens before the members go, so the providers shut down
    // while the server and the clock still exist.
    ~StickerSceneRig() { container->dispose(); }
};

// Installs the column on the stage, with a stretch that pushes whatever is added later to the
// bottom, where a composer panel sits. It has to run before the panel is added, because the
// callers reach the column through stage.root->layout().
QWidget* stickerSceneComposerStub(GalleryStage& stage) {
    auto* column = new QVBoxLayout(stage.root);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addStretch(1);
    return stage.root;
}

void stickerPanelScene(GalleryStage& stage, StickerSceneMine state, QList<MirtStickerPackView> mine,
                       std::optional<QString> choose = std::nullopt) {
    auto rig = std::make_shared<StickerSceneRig>(state, std::move(mine));
    stage.keep.push_back(rig);
    stickerSceneComposerStub(stage);
    auto* panel = new MirtStickerPanel(*rig->container, [](const MirtStickerRef&) {}, 280, stage.root);
    stage.root->layout()->addWidget(panel);
    if (choose) {
        // The stage is shown and its events are handled first, so the tabs are laid out before one
        // is looked up and its centre is taken.
        stage.root->show();
        QCoreApplication::processEvents();
        // The key is the prefix plus the pack id, so choosing soon looks for stickerTab_soon. If
        // no widget has that key, the panel stays on the tab it opened with.
        if (const auto hit = mirtFindKey(u"stickerTab_"_s + *choose)) {
            // Only a release is sent, with no press before it. As in a real release, the left
            // button is named as the cause and no button is held any more. sendEvent delivers it
            // before returning, so the event can live on the stack.
            QMouseEvent press(QEvent::MouseButtonRelease, hit.center(), hit.widget->mapToGlobal(hit.center()),
                              Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(hit.widget, &press);
        }
    }
}

// Passed by address to the emoji panel, which calls it with the height and parent it wants, so the
// signature has to match what the panel expects.
QWidget* stickerScenePicker(int height, QWidget* parent) {
    // The system picker stands in as a plain surface here; its own scenes draw it.
    auto* picker = new QLabel(u"（系統表情符號）"_s, parent);
    picker->setAlignment(Qt::AlignCenter);
    picker->setFixedHeight(height);
    return picker;
}

void emojiPanelScene(GalleryStage& stage, std::optional<QString> choose) {
    const auto library = stickerSceneLibrary();
    // The user's packs here are one sticker pack and the two emoji packs, so the emoji panel also
    // receives a pack of the other kind.
    auto rig = std::make_shared<StickerSceneRig>(StickerSceneMine::loaded,
                                                 QList<MirtStickerPackView>{library[0], library[2], library[3]});
    stage.keep.push_back(rig);
    stickerSceneComposerStub(stage);
    auto* panel = new MirtEmojiPanel(*rig->container, 280, &stickerScenePicker, [](const MirtStickerRef&) {},
                                     stage.root);
    stage.root->layout()->addWidget(panel);
    // Works like the choice in stickerPanelScene, with the emoji panel's own key prefix. Without a
    // choice the panel is left as it opens.
    if (choose) {
        stage.root->show();
        QCoreApplication::processEvents();
        if (const auto hit = mirtFindKey(u"emojiTab_"_s + *choose)) {
            QMouseEvent press(QEvent::MouseButtonRelease, hit.center(), hit.widget->mapToGlobal(hit.center()),
                              Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(hit.widget, &press);
        }
    }
}

// Returns the screen so that a scene can switch tabs or fill in the import field afterwards.
StickerManageScreen* manageScene(GalleryStage& stage, StickerSceneMine state, QList<MirtStickerPackView> mine) {
    auto rig = std::make_shared<StickerSceneRig>(state, std::move(mine));
    stage.keep.push_back(rig);
    auto* column = new QVBoxLayout(stage.root);
    column->setContentsMargins(0, 0, 0, 0);
    auto* screen = new StickerManageScreen(*rig->container, stage.root);
    column->addWidget(screen);
    return screen;
}

// Two sticker packs and one emoji pack; hands and soon remain as library packs the user does not
// have.
QList<MirtStickerPackView> stickerSceneMine() {
    const auto library = stickerSceneLibrary();
    return {library[0], library[1], library[2]};
}

GALLERY_SCENE(u"sticker_panel_loaded"_s, QSize(520, 300), [](GalleryStage& stage) {
    stickerPanelScene(stage, StickerSceneMine::loaded, stickerSceneMine());
});
GALLERY_SCENE(u"sticker_panel_empty_pack"_s, QSize(520, 300), [](GalleryStage& stage) {
    const auto library = stickerSceneLibrary();
    // The chosen pack has no stickers, and cats comes before it, so the tab has to be switched to
    // show the empty one.
    stickerPanelScene(stage, StickerSceneMine::loaded, {library[0], library[4]}, u"soon"_s);
});
GALLERY_SCENE(u"sticker_panel_none"_s, QSize(520, 300), [](GalleryStage& stage) {
    // The user has a pack, but it is the emoji pack faces, so there is no sticker pack for this
    // panel.
    stickerPanelScene(stage, StickerSceneMine::loaded, {stickerSceneLibrary()[2]});
});
GALLERY_SCENE(u"sticker_panel_failed"_s, QSize(520, 300), [](GalleryStage& stage) {
    stickerPanelScene(stage, StickerSceneMine::failed, {});
});
GALLERY_SCENE(u"emoji_panel_system_tab"_s, QSize(520, 300), [](GalleryStage& stage) {
    emojiPanelScene(stage, std::nullopt);
});
GALLERY_SCENE(u"emoji_panel_pack"_s, QSize(520, 300), [](GalleryStage& stage) {
    emojiPanelScene(stage, u"faces"_s);
});
GALLERY_SCENE(u"sticker_manage_mine"_s, QSize(480, 640), [](GalleryStage& stage) {
    manageScene(stage, StickerSceneMine::loaded, stickerSceneMine());
});
GALLERY_SCENE(u"sticker_manage_mine_empty"_s, QSize(480, 480), [](GalleryStage& stage) {
    manageScene(stage, StickerSceneMine::empty, {});
});
GALLERY_SCENE(u"sticker_manage_library"_s, QSize(480, 720), [](GalleryStage& stage) {
    manageScene(stage, StickerSceneMine::loaded, stickerSceneMine())->showTab(1);
});
GALLERY_SCENE(u"sticker_manage_import_lines"_s, QSize(480, 360), [](GalleryStage& stage) {
    auto* screen = manageScene(stage, StickerSceneMine::loaded, stickerSceneMine());
    screen->showTab(1);
    // The field is looked up after the switch to tab 1, where the import controls are.
    auto* field = screen->findChild<QLineEdit*>(u"stickerImportField"_s);
    field->setText(u"https://store.line.me/stickershop/product/1234567/zh-Hant"_s);
});
GALLERY_SCENE(u"sticker_manage_import_error"_s, QSize(480, 360), [](GalleryStage& stage) {
    auto* screen = manageScene(stage, StickerSceneMine::loaded, stickerSceneMine());
    screen->showTab(1);
    // Three letters that form no link, in contrast to the scene before.
    screen->findChild<QLineEdit*>(u"stickerImportField"_s)->setText(u"abc"_s);
});
GALLERY_SCENE(u"sticker_manage_hidden"_s, QSize(480, 320), [](GalleryStage& stage) {
    auto rig = std::make_shared<StickerSceneRig>(StickerSceneMine::empty, QList<MirtStickerPackView>{});
    stage.keep.push_back(rig);
    // The rig fixes mirtHideStickersProvider to false, so this scene needs a container of its own
    // to turn it on.
    std::vector<ProviderOverride> o;
    o.push_back(mirtHideStickersProvider.overrideWithValue(true));
    o.push_back(mirtChatRepositoryProvider.overrideWithValue(nullptr));
    o.push_back(preferencesStoreProvider.overrideWithValue(
        std::shared_ptr<PreferencesStore>(std::make_shared<InMemoryPreferencesStore>())));
    // The deleter disposes the container before freeing it, as the rig does in its destructor,
    // because stage.keep merely drops its reference.
    auto container = std::shared_ptr<ProviderContainer>(new ProviderContainer(std::move(o)), [](ProviderContainer* c) {
        c->dispose();
        delete c;
    });
    stage.keep.push_back(container);
    auto* column = new QVBoxLayout(stage.root);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new StickerManageScreen(*container, stage.root));
});
GALLERY_SCENE(u"sticker_preview_grid"_s, QSize(480, 640), [](GalleryStage& stage) {
    auto rig = std::make_shared<StickerSceneRig>(StickerSceneMine::loaded, stickerSceneMine());
    stage.keep.push_back(rig);
    // The preview opens over stage.root, so the root is shown first. The coroutine is spawned
    // rather than awaited, and the scene function returns while the preview is still open.
    stage.root->show();
    mirtSpawn(showStickerPackPreview(stage.root, std::make_shared<FakeImageFactory>(), stickerSceneLibrary()[0], true),
              u"galleryPreview"_s);
});
GALLERY_SCENE(u"sticker_preview_summary"_s, QSize(480, 640), [](GalleryStage& stage) {
    auto rig = std::make_shared<StickerSceneRig>(StickerSceneMine::loaded, stickerSceneMine());
    stage.keep.push_back(rig);
    stage.root->show();
    // Index 4 is the pack without stickers, so there is nothing to fill a grid with.
    mirtSpawn(showStickerPackPreview(stage.root, std::make_shared<FakeImageFactory>(), stickerSceneLibrary()[4], false),
              u"galleryPreview"_s);
});

}  // namespace
