// The buzz panel over the whole window: a group alert with a picture and two waiting behind it, a
// direct alert with text only, and a muted room's silent alert with a long text. The target
// picker in its states: loading, seeded from mentions, a search matching no one, a room with no
// one else, and a failed member list.
#include "core/config/theme/app_theme.h"
#include "core/network/api_client.h"
#include "core/network/api_providers.h"
#include "core/providers/app_providers.h"
#include "core/widgets/images/image_cache.h"
#include "core/widgets/images/media_fetcher.h"
#include "core/widgets/key_finder.h"
#include "features/buzz/views/mirt_buzz_panel.h"
#include "features/buzz/views/mirt_buzz_pick.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/views/message/message_content.h"
#include "foundation/async/completer.h"
#include "foundation/errors/mirt_error.h"
#include "foundation/state/provider_container.h"
#include "gallery.h"
#include "platform/preferences/preferences_store.h"
#include "scenes/gallery_photo.h"
#include "support/fake_clock.h"
#include "support/test_http_server.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// The panel's picture from the loopback server, and a clock to arm its buttons.
struct GalleryBuzzRig {
    FakeClock clock;
    TestHttpServer server;
    MirtMediaFetcher fetcher{MirtClock::system()};
    MirtImageLoader loader{fetcher, nullptr};
    std::unique_ptr<ProviderContainer> container;

    GalleryBuzzRig() {
        TestReply reply;
        reply.body = galleryPhoto(QSize(640, 360), QColor(0x90CAF9), QColor(0x283593));
        reply.headers = {{"Content-Type", "image/png"}};
        server.on("GET", u"/t/board"_s, [reply](const TestRequest&) { return reply; });
        std::vector<ProviderOverride> o;
        o.push_back(preferencesStoreProvider.overrideWithValue(
            std::shared_ptr<PreferencesStore>(std::make_shared<InMemoryPreferencesStore>())));
        o.push_back(apiClientProvider.overrideWith(
            [this](Ref) { return std::make_shared<ApiClient>(ApiClientSettings{}, clock); }));
        o.push_back(mirtChatRepositoryProvider.overrideWithValue(nullptr));
        o.push_back(mirtBubbleServicesProvider.overrideWith([this](Ref) {
            auto services = std::make_shared<MirtBubbleServices>();
            services->mediaLoader = std::shared_ptr<MirtImageLoader>(std::shared_ptr<void>(), &loader);
            return std::shared_ptr<const MirtBubbleServices>(services);
        }));
        container = std::make_unique<ProviderContainer>(std::move(o));
    }
    ~GalleryBuzzRig() { container->dispose(); }
};

MirtBuzzAlert galleryBuzzAlert(qint64 id, QString starter, QString preview) {
    MirtBuzzAlert a;
    a.buzzId = id;
    a.roomId = 10;
    a.messageId = u"m"_s + QString::number(id);
    a.starterName = std::move(starter);
    a.preview = std::move(preview);
    a.createdAt = QDateTime::currentDateTimeUtc();
    a.receivedAt = a.createdAt;
    return a;
}

// The panel alone over the window, armed; picture: the rig serves the alert's image.
void galleryBuzzPanel(GalleryStage& stage, MirtBuzzAlert alert, int waiting, bool picture = false) {
    auto rig = std::make_shared<GalleryBuzzRig>();
    stage.keep.push_back(rig);
    if (picture) alert.imageUrl = rig->server.url(u"/t/board"_s).toString();
    auto* layout = new QVBoxLayout(stage.root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new MirtBuzzPanel(*rig->container, std::move(alert), waiting));
    rig->clock.advance(MirtBuzzPanel::armDelayMs);
}

GALLERY_SCENE(u"buzz_panel_image"_s, QSize(720, 760), [](GalleryStage& stage) {
    auto a = galleryBuzzAlert(1, u"陳怡君"_s, u"白板上的流程圖更新了，麻煩在會議前看一下第三步的分支。"_s);
    a.isGroup = true;
    a.roomName = u"設計組"_s;
    galleryBuzzPanel(stage, a, 2, true);
});

GALLERY_SCENE(u"buzz_panel_text"_s, QSize(720, 560), [](GalleryStage& stage) {
    galleryBuzzPanel(stage, galleryBuzzAlert(2, u"王小明"_s, u"客戶在線上等，可以先接一下電話嗎？"_s), 0);
});

GALLERY_SCENE(u"buzz_panel_muted"_s, QSize(720, 600), [](GalleryStage& stage) {
    QString longText;
    for (int i = 0; i < 6; ++i) longText += u"這週的版本要在週五前凍結，請大家把還沒合併的修改整理好，標上負責人與預計完成時間。"_s;
    auto a = galleryBuzzAlert(3, QString(), mirtBuzzPreview(longText));
    a.isGroup = true;
    a.roomName = u"產品發佈"_s;
    a.silent = true;
    galleryBuzzPanel(stage, a, 1);
});

// How the picker's member list answers.
enum class GalleryTargetsLoad { pending, members, alone, failed };

struct GalleryTargetsRig {
    Completer<void> gate;  // the list waits on it until the scene opens it (pending: for good)
    std::unique_ptr<ProviderContainer> container;
    std::shared_ptr<QCoro::Task<std::optional<MirtBuzzTargetPick>>> pick;

    explicit GalleryTargetsRig(GalleryTargetsLoad load) {
        std::vector<ProviderOverride> o;
        o.push_back(preferencesStoreProvider.overrideWithValue(
            std::shared_ptr<PreferencesStore>(std::make_shared<InMemoryPreferencesStore>())));
        o.push_back(mirtChatRepositoryProvider.overrideWithValue(nullptr));
        o.push_back(mirtRoomDetailProvider.overrideWith(
            [load, gate = gate](Ref, qint64 id) -> QCoro::Task<MirtRoomDetailRes> {
                // Opened before the list came: the sheet waits for it with a spinner.
                if (load == GalleryTargetsLoad::pending || load == GalleryTargetsLoad::alone) co_await gate;
                if (load == GalleryTargetsLoad::failed) throw MirtError(u"伺服器暫時無法回應"_s);
                MirtRoomDetailRes detail;
                detail.room.id = id;
                detail.room.type = MirtRoomType::group;
                const QStringList names = load == GalleryTargetsLoad::alone
                                              ? QStringList{u"我"_s}
                                              : QStringList{u"我"_s, u"陳怡君"_s, u"王小明"_s, u"林雅婷"_s,
                                                            u"張志豪"_s, u"Sally Huang"_s, u"黃柏翰"_s};
                for (int i = 0; i < names.size(); ++i) {
                    MirtMemberView m;
                    m.id = i + 1;
                    m.name = names[i];
                    detail.members.append(m);
                }
                co_return detail;
            }));
        container = std::make_unique<ProviderContainer>(std::move(o));
    }
    ~GalleryTargetsRig() { container->dispose(); }
};

// The picker opened over the stage for a message that mentions: the list loads as the scene asks.
GalleryTargetsRig& galleryTargets(GalleryStage& stage, GalleryTargetsLoad load, QList<MirtMention> mentions = {}) {
    auto rig = std::make_shared<GalleryTargetsRig>(load);
    stage.keep.push_back(rig);
    stage.root->show();
    rig->pick = std::make_shared<QCoro::Task<std::optional<MirtBuzzTargetPick>>>(
        pickMirtBuzzTargets(stage.root, *rig->container, std::move(mentions), 1, 10, MirtRoomType::group));
    QCoreApplication::processEvents();
    return *rig;
}

GALLERY_SCENE(u"buzz_targets_loading"_s, QSize(640, 420), [](GalleryStage& stage) {
    galleryTargets(stage, GalleryTargetsLoad::pending);
});

// Two members mentioned: they start ticked under the hint, select-all mixed.
GALLERY_SCENE(u"buzz_targets_mentions"_s, QSize(640, 720), [](GalleryStage& stage) {
    galleryTargets(stage, GalleryTargetsLoad::members,
                   {MirtMention(MirtMentionUser{2, u"@陳怡君"_s}), MirtMention(MirtMentionUser{4, u"@林雅婷"_s})});
});

GALLERY_SCENE(u"buzz_targets_no_match"_s, QSize(640, 480), [](GalleryStage& stage) {
    galleryTargets(stage, GalleryTargetsLoad::members);
    if (auto* search = qobject_cast<QLineEdit*>(mirtFindKey(u"buzzTargetSearch"_s, stage.root).widget)) {
        search->setText(u"周杰"_s);
    }
});

GALLERY_SCENE(u"buzz_targets_alone"_s, QSize(640, 480), [](GalleryStage& stage) {
    // Opened while loading; the list then holds no one else.
    galleryTargets(stage, GalleryTargetsLoad::alone).gate.complete();
});

GALLERY_SCENE(u"buzz_targets_failed"_s, QSize(640, 420), [](GalleryStage& stage) {
    galleryTargets(stage, GalleryTargetsLoad::failed);
});

}  // namespace
