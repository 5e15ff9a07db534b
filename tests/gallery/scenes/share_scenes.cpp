// The share page: the rooms to send to, the line about skipped items, and a search that finds
// nothing.
#include "core/providers/app_providers.h"
#include "core/storage/secure_token_storage.h"
#include "core/storage/token_storage_provider.h"
#include "core/widgets/adapters/platform_adapters.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/share/share_providers.h"
#include "features/share/share_target_screen.h"
#include "foundation/state/provider_container.h"
#include "gallery.h"
#include "platform/preferences/preferences_store.h"
#include "platform/secure_storage/secure_store.h"
#include "support/fake_platform_adapters.h"

#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Builds the share page on made-up data and registers three gallery pictures of it. Each scene
// hands a list of attachments and a skipped count to shareScene, which fills a provider container
// with fixed values, stores the pending share in it and lays the page into the stage. The
// container and the fake platform live in one shared object that the stage keeps, because the page
// is built on that container and stays after the scene function returns.
struct ShareScene {
    std::unique_ptr<ProviderContainer> container;
    FakePlatform platform;
};

QList<MirtRoomView> shareSceneRooms() {
    const auto room = [](qint64 id, QString name, MirtRoomType type, QString at) {
        MirtRoomView r;
        r.id = id;
        r.name = std::move(name);
        r.type = type;
        r.lastMessageAt = std::move(at);
        return r;
    };
    // The archived room has the latest message of the seven, 09:00 against 08:40 for room 1, so an
    // order by time alone would put it first. Only archivedAt sets it apart from the others.
    auto archived = room(9, u"舊專案（已封存）"_s, MirtRoomType::group, u"2026-12-18T09:00:00Z"_s);
    archived.archivedAt = u"2026-11-01T00:00:00Z"_s;
    return {room(1, u"產品設計組"_s, MirtRoomType::group, u"2026-12-18T08:40:00Z"_s),
            room(2, u"陳怡君"_s, MirtRoomType::direct, u"2026-12-18T08:20:00Z"_s),
            room(3, u"行銷部週報"_s, MirtRoomType::group, u"2026-12-18T07:55:00Z"_s),
            room(4, u"王小明"_s, MirtRoomType::direct, u"2026-12-17T18:10:00Z"_s),
            room(5, u"Olivia Chen"_s, MirtRoomType::direct, u"2026-12-17T15:02:00Z"_s),
            room(6, u"台北辦公室"_s, MirtRoomType::group, u"2026-12-16T10:30:00Z"_s),
            archived};
}

ChatLocalAttachment shareSceneFile(const QString& name, const QString& mime) {
    ChatLocalAttachment a;
    // No file is created at this path; the scene only fills in the description of one.
    a.path = u"/tmp/mirt_shared/x/"_s + name;
    a.name = name;
    a.mime = mime;
    a.size = 120'000;
    return a;
}

ShareTargetScreen* shareScene(GalleryStage& stage, QList<ChatLocalAttachment> attachments, int skipped) {
    auto scene = std::make_shared<ShareScene>();
    std::vector<ProviderOverride> o;
    o.push_back(preferencesStoreProvider.overrideWithValue(
        std::shared_ptr<PreferencesStore>(std::make_shared<InMemoryPreferencesStore>())));
    o.push_back(tokenStorageProvider.overrideWithValue(std::shared_ptr<TokenStorage>(
        std::make_shared<SecureTokenStorage>(std::make_shared<InMemorySecureStore>()))));
    o.push_back(mirtChatRepositoryProvider.overrideWithValue(nullptr));
    o.push_back(mirtPlatformAdaptersProvider.overrideWithValue(scene->platform.adapters()));
    // The rooms go in as finished data, so the page has them from the start without a repository,
    // which is null here.
    o.push_back(mirtRoomsProvider.overrideWithValue(AsyncValue<QList<MirtRoomView>>::data(shareSceneRooms())));
    scene->container = std::make_unique<ProviderContainer>(std::move(o));
    MirtPendingShare pending;
    pending.attachments = std::move(attachments);
    pending.skipped = skipped;
    // The share is set before the page is built, so the page finds it already there.
    scene->container->notifier(mirtPendingShareProvider)->set(pending);
    auto* page = new ShareTargetScreen(*scene->container);
    // This move empties scene, so the page above has to take its container first.
    stage.keep.push_back(std::move(scene));
    auto* layout = new QVBoxLayout(stage.root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);
    return page;
}

}  // namespace

GALLERY_SCENE(u"share_target_rooms"_s, QSize(420, 640), [](GalleryStage& stage) {
    shareScene(stage,
               {shareSceneFile(u"IMG_0412.jpg"_s, u"image/jpeg"_s), shareSceneFile(u"IMG_0413.jpg"_s, u"image/jpeg"_s),
                shareSceneFile(u"IMG_0415.png"_s, u"image/png"_s), shareSceneFile(u"demo.mp4"_s, u"video/mp4"_s)},
               0);
});

GALLERY_SCENE(u"share_target_skipped"_s, QSize(420, 640), [](GalleryStage& stage) {
    shareScene(stage, {shareSceneFile(u"2026 第四季營運報告（定稿）.pdf"_s, u"application/pdf"_s)}, 2);
});

GALLERY_SCENE(u"share_target_no_match"_s, QSize(420, 480), [](GalleryStage& stage) {
    auto* page = shareScene(stage, {shareSceneFile(u"合約草案.docx"_s, u"application/msword"_s)}, 0);
    // None of the room names contains this text: 產品設計組 shares one character with it, but not both
    // in a row. If no field has that object name, the page is drawn unfiltered.
    if (auto* field = page->findChild<QLineEdit*>(u"shareRoomSearch"_s)) field->setText(u"會計"_s);
});
