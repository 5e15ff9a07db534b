// The buzz overlay and panel offscreen over the real controller with a scripted back end and
// platform on a FakeClock: arming, the waiting line and a fresh panel per alert, back protection,
// what the panel shows, the picture that fails, notices on the root host and the life-cycle.
#include "buzz/buzz_twins.h"
#include "core/network/api_client.h"
#include "core/network/api_providers.h"
#include "core/providers/app_providers.h"
#include "core/providers/mirt_back_button.h"
#include "core/widgets/adapters/platform_adapters.h"
#include "core/widgets/images/image_cache.h"
#include "core/widgets/images/media_fetcher.h"
#include "core/widgets/images/net_image.h"
#include "core/widgets/key_finder.h"
#include "core/widgets/overlays/snack_bar.h"
#include "core/widgets/root_messenger.h"
#include "features/buzz/buzz_providers.h"
#include "features/buzz/mirt_buzz_controller_providers.h"
#include "features/buzz/views/mirt_buzz_overlay.h"
#include "features/buzz/views/mirt_buzz_panel.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/views/message/message_content.h"
#include "features/chat/views/mirt_error_text.h"
#include "foundation/state/provider_container.h"
#include "platform/preferences/preferences_store.h"
#include "support/await.h"
#include "support/fake_platform_adapters.h"
#include "support/test_http_server.h"

#include <QtCore/QBuffer>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Pictures for the panel from a loopback server: one that loads, one that fails.
struct BuzzPictures {
    TestHttpServer server;
    // The loader is built from the fetcher, so the fetcher must stay declared before it.
    MirtMediaFetcher fetcher{MirtClock::system()};
    MirtImageLoader loader{fetcher, nullptr};

    // Encodes a 64 by 40 picture in memory and serves it under one path, while the other path
    // answers with status 500.
    BuzzPictures() {
        QImage image(64, 40, QImage::Format_RGB32);
        image.fill(QColor(0x4DB6AC));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        // The format is named because a buffer has no file name to take it from.
        image.save(&buffer, "PNG");
        TestReply ok;
        ok.body = png;
        ok.headers = {{"Content-Type", "image/png"}};
        // The reply is captured by value, since the local one is gone when the constructor returns
        // and requests come later.
        server.on("GET", u"/t/ok"_s, [ok](const TestRequest&) { return ok; });
        server.on("GET", u"/t/broken"_s, [](const TestRequest&) { return TestReply::error(500, u"x"_s); });
    }
};

// Overrides replace only what surrounds the buzz feature, so the controller, the overlay and the
// panel under test are the real ones. One fake clock drives arming, expiry and the notices' time
// on screen, while pictures load over a real loopback connection and must be waited for.
class BuzzOverlayTest : public ::testing::Test {
protected:
    // The order matters: the overrides go into the container, the page gets its notice host and
    // becomes the root messenger's target, and only then is the overlay built on both and shown.
    void SetUp() override {
        std::vector<ProviderOverride> o;
        o.push_back(preferencesStoreProvider.overrideWithValue(
            std::shared_ptr<PreferencesStore>(std::make_shared<InMemoryPreferencesStore>())));
        o.push_back(apiClientProvider.overrideWith(
            [this](Ref) { return std::make_shared<ApiClient>(ApiClientSettings{}, clock); }));
        o.push_back(mirtChatRepositoryProvider.overrideWithValue(nullptr));
        o.push_back(mirtBuzzBackendProvider.overrideWithValue(std::shared_ptr<MirtBuzzBackend>(backend)));
        o.push_back(mirtBuzzPlatformProvider.overrideWithValue(std::shared_ptr<MirtBuzzPlatform>(platform)));
        // Enabled, not busy and nobody blocked are fixed values here; changes of busy and blocked
        // are tested on the bare controller.
        o.push_back(mirtBuzzEnabledProvider.overrideWithValue(true));
        o.push_back(mirtBuzzBusyProvider.overrideWithValue(false));
        o.push_back(mirtBuzzBlockedProvider.overrideWithValue(QSet<qint64>{}));
        o.push_back(mirtBuzzOpenHomeProvider.overrideWithValue(std::function<void()>([this] { opened.append(u"/chats"_s); })));
        o.push_back(mirtBuzzOpenMessageProvider.overrideWithValue(std::function<void(qint64, QString)>(
            [this](qint64 room, QString message) { opened.append(u"%1 %2"_s.arg(room).arg(message)); })));
        o.push_back(mirtPlatformAdaptersProvider.overrideWithValue(fakes.adapters()));
        o.push_back(mirtBubbleServicesProvider.overrideWith([this](Ref) {
            auto services = std::make_shared<MirtBubbleServices>();
            // This pointer aims at the loader but shares ownership of the whole picture set, so
            // the server and the fetcher live as long as anyone holds the loader.
            services->mediaLoader = std::shared_ptr<MirtImageLoader>(pictures, &pictures->loader);
            return std::shared_ptr<const MirtBubbleServices>(services);
        }));
        o.push_back(mirtRootBackButtonDispatcherProvider.overrideWith([this](Ref) {
            // Stands in for the router. The count tells whether a back press got past the overlay.
            return std::make_shared<MirtRootBackButtonDispatcher>([this] {
                ++routerBacks;
                return true;
            });
        }));
        container = std::make_unique<ProviderContainer>(std::move(o));
        page.resize(900, 640);
        // Given a parent, the layout installs itself on the page, so no pointer is kept.
        new QVBoxLayout(&page);
        page.layout()->setContentsMargins(0, 0, 0, 0);
        // On the fake clock a notice ends when a test advances the time, not after real seconds.
        MirtSnackBarHost::of(&page)->setClock(clock);
        mirtRootMessengerKey().attach(&page);
        overlay = new MirtBuzzOverlay(*container, &page);
        body = new QWidget;
        body->setObjectName(u"pageBody"_s);
        overlay->setChild(body);
        page.layout()->addWidget(overlay);
        page.show();
        drainEvents();
    }
    // The root messenger key outlives the test, so it lets go of the page first. The overlay holds
    // the container and is deleted before that is disposed; deleting it also takes it out of the
    // page, which would otherwise delete it later.
    void TearDown() override {
        mirtRootMessengerKey().attach(nullptr);
        delete overlay;
        container->dispose();
        drainEvents();
    }

    std::shared_ptr<MirtBuzzController> ctl() { return container->notifier(mirtBuzzControllerProvider); }
    MirtBuzzView buzz(qint64 id, qint64 agoMs = 0, qint64 room = 10) {
        MirtBuzzView b;
        b.id = id;
        b.roomId = room;
        b.messageId = u"m%1"_s.arg(id);
        b.startedBy = 2;
        b.startedByName = u"Ben"_s;
        b.createdAt = clock.now().addMSecs(-agoMs).toString(Qt::ISODateWithMs);
        b.targets = {MirtBuzzTarget{1, u"Ana"_s, std::nullopt, std::nullopt}};
        return b;
    }
    MirtMessageView message(const MirtBuzzView& b, QString text = u"請看一下"_s) {
        MirtMessageView m;
        m.id = b.messageId;
        m.roomId = b.roomId;
        m.senderId = 2;
        m.text = std::move(text);
        return m;
    }
    void offer(const MirtBuzzView& b) { offer(b, message(b)); }
    // Waiting covers the controller; draining then lets the overlay build or change its panel
    // before a test looks at it.
    void offer(const MirtBuzzView& b, const MirtMessageView& m) {
        await(ctl()->offerIncoming(b, m));
        drainEvents();
    }
    bool shown(const QString& key) { return bool(mirtFindKey(key, &page)); }
    // Gives an empty string both when the key is not found and when it is not on a label, so a
    // test that cares about absence must ask shown() as well.
    QString text(const QString& key) {
        auto* label = qobject_cast<QLabel*>(mirtFindKey(key, &page).widget);
        return label ? label->text() : QString();
    }
    // Sends a real mouse click to the middle of the widget found. A failed assertion leaves only
    // this helper, and the calling test goes on.
    void click(const QString& key) {
        const auto hit = mirtFindKey(key, &page);
        ASSERT_TRUE(hit) << key.toStdString() << " among " << mirtVisibleKeys(&page).join(u' ').toStdString();
        QTest::mouseClick(hit.widget, Qt::LeftButton, {}, hit.center());
        drainEvents();
    }
    bool back() { return container->read(mirtRootBackButtonDispatcherProvider)->dispatch(); }
    QString snack() {
        auto* host = MirtSnackBarHost::of(&page);
        return host && host->current() ? host->current()->text() : QString();
    }

    FakeClock clock;
    std::shared_ptr<ScriptedBuzzBackend> backend = std::make_shared<ScriptedBuzzBackend>(clock);
    std::shared_ptr<ScriptedBuzzPlatform> platform = std::make_shared<ScriptedBuzzPlatform>();
    // Shared rather than a plain member because the bubble services take part in owning it.
    std::shared_ptr<BuzzPictures> pictures = std::make_shared<BuzzPictures>();
    FakePlatform fakes;
    std::unique_ptr<ProviderContainer> container;
    QStringList opened;
    int routerBacks = 0;
    QWidget page;
    MirtBuzzOverlay* overlay = nullptr;
    QWidget* body = nullptr;
};

TEST_F(BuzzOverlayTest, AnswersWithin500msDoNothing) {
    offer(buzz(1));
    ASSERT_TRUE(shown(u"buzzPanel"_s));
    ASSERT_TRUE(shown(u"buzz_1"_s));
    click(u"buzzAck"_s);
    // The panel is now 499 ms old, so this second click is still ignored; one more millisecond
    // arms it.
    clock.advance(499);
    click(u"buzzReply"_s);
    EXPECT_TRUE(backend->acks.isEmpty());
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(shown(u"buzzPanel"_s));
    clock.advance(1);
    click(u"buzzAck"_s);
    EXPECT_EQ(backend->acks, QStringList{u"1 ack"_s});
    EXPECT_FALSE(shown(u"buzzPanel"_s));
    EXPECT_FALSE(ctl()->state().ringing);
}

TEST_F(BuzzOverlayTest, ASecondAlertOnlyAddsTheWaitingLineAndTheNextPanelIsDisarmedAgain) {
    offer(buzz(1, 2'000));
    clock.advance(500);
    // The guarded pointer turns null if the panel is deleted, so the comparison after the second
    // offer fails if the panel was rebuilt instead of kept.
    const QPointer<MirtBuzzPanel> first = overlay->panel();
    ASSERT_TRUE(first && first->armed());
    EXPECT_FALSE(shown(u"buzzWaiting"_s));
    offer(buzz(2, 0));
    EXPECT_EQ(overlay->panel(), first.data());
    // A second alert must not restart the arming delay of the panel already on screen.
    EXPECT_TRUE(first->armed());
    EXPECT_EQ(text(u"buzzWaiting"_s), u"還有 1 則打訊息"_s);
    click(u"buzzReply"_s);
    EXPECT_EQ(opened, QStringList{u"10 m1"_s});
    ASSERT_TRUE(shown(u"buzz_2"_s));
    EXPECT_FALSE(overlay->panel()->armed());
    EXPECT_FALSE(shown(u"buzzWaiting"_s));
    // This click lands on the new, unarmed panel and does nothing, so a double click on the first
    // alert cannot answer the second.
    click(u"buzzAck"_s);
    EXPECT_EQ(backend->acks, QStringList{u"1 reply"_s});
    clock.advance(500);
    click(u"buzzAck"_s);
    EXPECT_EQ(backend->acks, (QStringList{u"1 reply"_s, u"2 ack"_s}));
    EXPECT_FALSE(shown(u"buzzPanel"_s));
}

TEST_F(BuzzOverlayTest, BackLeavesPanelAndPageWhileAnAlertIsCurrent) {
    offer(buzz(1));
    EXPECT_TRUE(back());
    // Pressed twice to show that the protection is not used up by the first press.
    EXPECT_TRUE(back());
    EXPECT_EQ(routerBacks, 0);
    EXPECT_TRUE(shown(u"buzzPanel"_s));
    EXPECT_EQ(overlay->child(), body);
    clock.advance(500);
    click(u"buzzAck"_s);
    ASSERT_FALSE(shown(u"buzzPanel"_s));
    // With no alert left the press goes through to the router again.
    EXPECT_TRUE(back());
    EXPECT_EQ(routerBacks, 1);
}

TEST_F(BuzzOverlayTest, ThePanelShowsWhoWhereAndWhetherItRings) {
    MirtRoomView direct;
    direct.id = 20;
    direct.type = MirtRoomType::direct;
    direct.name = u"Ben"_s;
    direct.mutedUntil = u"2999-01-01T00:00:00Z"_s;
    MirtRoomView unnamed;
    unnamed.id = 21;
    unnamed.type = MirtRoomType::group;
    // Only 20 and 21 are set here; the cases with rooms 10 and 11 rely on the scripted back end to
    // know them.
    backend->roomTable = {{20, direct}, {21, unnamed}};
    struct Case {
        qint64 room;
        QString starter;
        QString sender;
        // No value means that the room line must be absent, not merely empty.
        std::optional<QString> roomLine;
        QString label;
    } cases[] = {
        {20, u"  "_s, u"有人"_s, std::nullopt, u"打訊息給你"_s},  // a muted direct room still rings
        {11, u"Ben"_s, u"Ben"_s, u"設計組"_s, u"打訊息給你（聊天室已靜音，不響鈴）"_s},
        {10, u"Ben"_s, u"Ben"_s, u"設計組"_s, u"打訊息給你"_s},
        {21, u"Ben"_s, u"Ben"_s, std::nullopt, u"打訊息給你"_s},  // a group without a name
    };
    qint64 id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.room);
        // Each case takes a new id, because an id that has been dismissed is refused afterwards.
        auto b = buzz(++id, 0, c.room);
        b.startedByName = c.starter;
        offer(b);
        EXPECT_EQ(text(u"buzzSender"_s), c.sender);
        // Presence is checked apart from the text, since text() cannot tell a missing label from
        // an empty one.
        EXPECT_EQ(shown(u"buzzRoom"_s), c.roomLine.has_value());
        if (c.roomLine) {
            EXPECT_EQ(text(u"buzzRoom"_s), *c.roomLine);
        }
        EXPECT_EQ(text(u"buzzLabel"_s), c.label);
        // Without this the next alert would wait behind the current one and the panel would go on
        // showing the old case.
        ctl()->dismissRemote(id);
        drainEvents();
    }
}

TEST_F(BuzzOverlayTest, TheMessageBoxShowsTheTextAndNothingForAPictureThatFails) {
    auto b = buzz(1);
    auto m = message(b, u"  第一行\n第二行  "_s);
    MirtFileRef file;
    file.id = u"f1"_s;
    file.kind = MirtFileKind::image;
    file.url = pictures->server.url(u"/t/broken"_s).toString();
    m.files = {file};
    offer(b, m);
    // The picture is looked up right after the offer, because it leaves the panel once its request
    // has failed.
    auto* picture = qobject_cast<MirtNetImage*>(mirtFindKey(u"buzzImage"_s, &page).widget);
    ASSERT_TRUE(picture);
    QWidget* words = mirtFindKey(u"buzzText"_s, &page).widget;
    ASSERT_TRUE(words);
    EXPECT_EQ(words->accessibleName(), u"第一行 第二行"_s);  // folded to one line
    ASSERT_TRUE(waitUntil([&] { return !shown(u"buzzImage"_s); }));
    EXPECT_TRUE(shown(u"buzzText"_s));
    ctl()->dismissRemote(1);
    drainEvents();

    // Neither picture nor text: no box at all.
    auto recalled = buzz(2);
    // An empty text and no files are what is tested here; recalledAt stays unset.
    auto gone = message(recalled, QString());
    offer(recalled, gone);
    ASSERT_TRUE(shown(u"buzzPanel"_s));
    EXPECT_FALSE(shown(u"buzzMessage"_s));
    ctl()->dismissRemote(2);
    drainEvents();

    // A picture that loads, without text.
    auto pictured = buzz(3);
    auto only = message(pictured, QString());
    // The same file record is used again with the working address; the earlier message has its own
    // copy.
    file.url = pictures->server.url(u"/t/ok"_s).toString();
    only.files = {file};
    offer(pictured, only);
    auto* ok = qobject_cast<MirtNetImage*>(mirtFindKey(u"buzzImage"_s, &page).widget);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(waitUntil([&] { return ok->status() == MirtNetImage::Status::ready; }));
    // The source is only 40 pixels high, so 160 is the height the panel gives the picture.
    EXPECT_EQ(ok->height(), 160);
    EXPECT_FALSE(shown(u"buzzText"_s));
    const QWidget* box = mirtFindKey(u"buzzMessage"_s, &page).widget;
    ASSERT_TRUE(box);
    // 160 + 2 * 14 = 188: the picture and the padding above and below it. Any spacing meant for a
    // text line would make the box higher.
    EXPECT_EQ(box->height(), 160 + 2 * 14);  // no gap under the picture
}

TEST_F(BuzzOverlayTest, EachFailedAnswerQueuesItsNoticeOnceOnTheRootHost) {
    backend->ackFails = true;
    const QString shared = mirtErrorText(std::make_exception_ptr(MirtError(u"網路連線失敗"_s)));
    const QString notice = u"確認失敗，請再試一次（"_s + shared + u"）"_s;
    offer(buzz(1));
    clock.advance(500);
    click(u"buzzAck"_s);
    EXPECT_EQ(snack(), notice);
    // The alert came back in a new panel, disarmed again.
    ASSERT_TRUE(shown(u"buzzPanel"_s));
    EXPECT_FALSE(overlay->panel()->armed());
    // The returned alert sits in a fresh panel, so it needs its own 500 ms before the second
    // answer counts.
    clock.advance(500);
    click(u"buzzAck"_s);
    EXPECT_EQ(backend->acks.size(), 2);
    auto* host = MirtSnackBarHost::of(&page);
    // Both notices have the same wording, yet the second is queued and not merged into the first.
    EXPECT_EQ(host->queuedCount(), 1);  // behind the first one
    // The first notice has now been up for 500 + 4'000 ms and has made way for the second, which
    // is gone after another 4'000.
    clock.advance(4'000);
    EXPECT_EQ(snack(), notice);
    EXPECT_EQ(host->queuedCount(), 0);
    clock.advance(4'000);
    EXPECT_EQ(snack(), QString());
}

TEST_F(BuzzOverlayTest, TheLifeCycleTellsTheControllerWhetherTheWindowShows) {
    fakes.lifecycle->set(MirtAppLifecycleState::resumed);
    offer(buzz(1));
    // Hiding the window turns the alert on screen into one notification.
    fakes.lifecycle->set(MirtAppLifecycleState::hidden);
    EXPECT_EQ(platform->log.filter(u"show 1"_s).size(), 1);
    const int before = backend->pendingCalls;
    // Inactive counts as showing: coming from hidden, it withdraws the notification and fetches
    // the pending list again.
    fakes.lifecycle->set(MirtAppLifecycleState::inactive);
    ASSERT_TRUE(waitUntil([&] { return backend->pendingCalls == before + 1; }));
    EXPECT_GE(platform->count(u"cancel 1"_s), 2);
}

}  // namespace
