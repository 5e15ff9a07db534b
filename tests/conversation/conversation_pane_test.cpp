// The conversation pane of a signed-in user against the development back end, run in-process on
// a fake clock with the test team: what the header, the pin bar, the layout and the read-only
// notice show comes from the real repository, its socket and the server's answers.
#include "devserver/dev_client.h"
#include "devserver/dev_server.h"
#include "features/chat/data/chat_repository_providers.h"
#include "features/chat/data/mirt_blocks.h"
#include "features/chat/data/local/mirt_database_opener.h"
#include "features/chat/views/chat_list/chat_list_format.h"
#include "features/chat/views/conversation_pane.h"
#include "core/config/theme/app_theme.h"
#include "core/widgets/key_finder.h"
#include "core/widgets/snack_bar.h"
#include "features/shell/main_shell.h"
#include "routing/app_router.h"
#include "routing/router_view.h"
#include "session/session_fixture.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtCore/QJsonArray>
#include <QtCore/QRegularExpression>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>

using namespace Qt::StringLiterals;

namespace {

class ConversationPaneTest : public SessionFixture {
protected:
    static constexpr qint64 kTeam = 10;  // group of ana, ben and cleo with three messages

    ConversationPaneTest() {
        DevServerOptions options;
        options.seedPath = QStringLiteral(VELKIN_DEVSERVER_TEAM);
        options.clock = &clock;
        dev = std::make_unique<DevServer>(options);
        dev->start();
        http = std::make_unique<DevHttp>(dev->baseUrl());
        extraOverrides.push_back(mirtDatabaseOpenerProvider.overrideWithValue(
            [this](qint64 userId) { return MirtDatabase::forUser(userId, dir.path()); }));
    }
    void TearDown() override {
        pane.reset();
        container->dispose();
        await(MirtDatabase::waitAllClosing());
        dev.reset();
        SessionFixture::TearDown();
    }
    QUrl apiBaseUrl() const override { return dev->baseUrl(); }

    QString tokenOf(const QString& handle) { return http->tokenFor(handle, dev->controlToken()); }

    // Signs ana in and waits until the socket is connected and the rooms are stored.
    std::shared_ptr<MirtChatRepository> signInAna() {
        auth();
        EXPECT_TRUE(waitUntil([&] { return !container->read(authProvider).isLoading(); }));
        await(auth()->signInWithToken(tokenOf(u"ana"_s)));
        keep.push_back(container->listen(mirtConnStateProvider, [](const auto&, const auto&) {}));
        keep.push_back(container->listen(mirtRoomsProvider, [](const auto&, const auto&) {}));
        EXPECT_TRUE(waitUntil([&] {
            return container->read(mirtConnStateProvider).valueOrNull() == MirtConnState::connected &&
                   !container->read(mirtRoomsProvider).valueOrNull().value_or(QList<MirtRoomView>{}).isEmpty();
        }));
        return container->read(mirtChatRepositoryProvider);
    }

    ConversationPane* open(qint64 roomId, int width, bool standalone = false) {
        pane = std::make_unique<ConversationPane>(*container, roomId, standalone, std::nullopt, std::nullopt);
        pane->resize(width, 700);
        pane->show();
        drainEvents();
        return pane.get();
    }

    template <class W = QWidget>
    W* find(const QString& key) const {
        return pane->findChild<W*>(key);
    }
    bool shown(const QString& key) const {
        for (auto* w : pane->findChildren<QWidget*>(key)) {
            if (w->isVisibleTo(pane.get())) return true;
        }
        return false;
    }
    QString text(const QString& key) const {
        auto* label = find<QLabel>(key);
        return label ? label->accessibleName() : QString();
    }
    QString labelText(const QString& key) const {
        auto* label = find<QLabel>(key);
        return label ? label->text() : QString();
    }
    QStringList bubbleKeys() const {
        QStringList out;
        for (auto* w : pane->findChildren<QWidget*>()) {
            if (w->objectName().startsWith(u"bubble_"_s) && w->isVisibleTo(pane.get())) out.append(w->objectName());
        }
        out.sort();
        return out;
    }
    QList<MirtMessageView> stored(qint64 roomId) {
        QList<MirtMessageView> out;
        const auto state = container->read(roomTimelineProvider(roomId));
        for (const auto& m : state.rawMessages()) out.append(m.message);
        return out;
    }

    QTemporaryDir dir;
    std::unique_ptr<DevServer> dev;
    std::unique_ptr<DevHttp> http;
    std::vector<Subscription> keep;
    std::unique_ptr<ConversationPane> pane;
};

TEST_F(ConversationPaneTest, HeaderNamesTheRoomAndShowsWhoTypesFromTheSocket) {
    signInAna();
    open(kTeam, 900);
    ASSERT_TRUE(waitUntil([&] { return text(u"roomTitle"_s) == u"Team"_s; }));
    EXPECT_TRUE(shown(u"conversation_10"_s));
    ASSERT_TRUE(waitUntil([&] { return text(u"roomSubtitle"_s) == u"3 位成員"_s; }));

    // The room's history shows as bubbles, oldest on top.
    ASSERT_TRUE(waitUntil([&] { return bubbleKeys().size() == 3; }));
    QStringList expected;
    for (const auto& m : stored(kTeam)) expected.append(u"bubble_"_s + m.id);
    expected.sort();
    EXPECT_EQ(bubbleKeys(), expected);
    // Opened at the bottom: the newest message sits on the list's bottom edge.
    auto* list = pane->messageList();
    EXPECT_EQ(list->offset(), 0);
    const QString newest = stored(kTeam).last().id;
    EXPECT_NEAR(list->rectOfKey(newest).bottom() + 1, list->viewport()->height(), 1);

    // Ben types on his own socket; ana's pane says so until the signal lapses after 5 s.
    auto ben = connectReady(*http, tokenOf(u"ben"_s));
    ASSERT_TRUE(ben);
    ben->send(QJsonObject{{u"type"_s, u"typing"_s}, {u"roomId"_s, kTeam}});
    ASSERT_TRUE(waitUntil([&] { return text(u"roomSubtitle"_s) == u"Ben 正在輸入…"_s; }));
    const auto& colors = AppTheme::of(pane.get()).colors;
    EXPECT_EQ(find<QLabel>(u"roomSubtitle"_s)->palette().color(QPalette::WindowText), colors.primary);
    auto cleo = connectReady(*http, tokenOf(u"cleo"_s));
    ASSERT_TRUE(cleo);
    cleo->send(QJsonObject{{u"type"_s, u"typing"_s}, {u"roomId"_s, kTeam}});
    ASSERT_TRUE(waitUntil([&] { return text(u"roomSubtitle"_s) == u"Ben、Cleo 正在輸入…"_s; }));
    clock.advance(5000);
    EXPECT_TRUE(waitUntil([&] { return text(u"roomSubtitle"_s) == u"3 位成員"_s; }));
}

TEST_F(ConversationPaneTest, ASentMessageKeepsTheRowWidgetOfItsLocalCopy) {
    const auto repo = signInAna();
    open(kTeam, 900);
    ASSERT_TRUE(waitUntil([&] { return bubbleKeys().size() == 3; }));
    // The first post is refused 503, so the copy stays local until the retry 2 s later.
    const auto fault = http->control("POST", u"/_dev/send-faults"_s, QJsonObject{{u"kind"_s, u"unavailable"_s}},
                                     dev->controlToken());
    ASSERT_EQ(fault.status, 200);
    MirtSendRequest request;
    request.text = u"新的一則"_s;
    const QString cid = await(repo->send(kTeam, request));
    QPointer<QWidget> local;
    ASSERT_TRUE(waitUntil([&] {
        local = pane->findChild<QWidget*>(u"bubble_local:"_s + cid);
        return local != nullptr;
    }));
    EXPECT_EQ(pane->messageList()->rowWidget(u"local:"_s + cid), local.data());

    QString serverId;
    const auto delivered = [&] {
        for (const auto& m : stored(kTeam)) {
            if (m.clientMsgId == cid && !m.id.isEmpty()) serverId = m.id;
        }
        return !serverId.isEmpty() && bubbleKeys().size() == 4;
    };
    // The retry waits on the clock from whenever the refusal came back.
    for (int step = 0; step < 12 && !delivered(); ++step) {
        if (!waitUntil(delivered, 200)) clock.advance(500);
    }
    ASSERT_TRUE(delivered()) << bubbleKeys().join(u' ').toStdString();
    ASSERT_TRUE(local);
    EXPECT_EQ(local->objectName(), u"bubble_"_s + serverId);
    EXPECT_FALSE(pane->findChild<QWidget*>(u"bubble_local:"_s + cid));
}

TEST_F(ConversationPaneTest, ARightClickOnABubbleOpensItsMenuAndReplySetsTheComposersReply) {
    signInAna();
    open(kTeam, 900);
    ASSERT_TRUE(waitUntil([&] { return bubbleKeys().size() == 3; }));
    const QString key = bubbleKeys().first();
    auto* bubble = qobject_cast<MessageBubble*>(find(key));
    ASSERT_TRUE(bubble);
    const QPoint at(4, 4);  // the box's own margin
    QTest::mousePress(bubble->bubbleBox(), Qt::RightButton, {}, at);
    QTest::mouseRelease(bubble->bubbleBox(), Qt::RightButton, {}, at);
    ASSERT_TRUE(waitUntil([&] { return bool(mirtFindKey(u"messageMenu_reply"_s)); }));
    // Entries the pane cannot carry out yet are not offered.
    EXPECT_FALSE(mirtFindKey(u"messageMenu_assign"_s));
    const auto reply = mirtFindKey(u"messageMenu_reply"_s);
    QTest::mouseClick(reply.widget, Qt::LeftButton, {}, reply.center());
    ASSERT_TRUE(waitUntil([&] { return pane->replyTo().has_value(); }));
    EXPECT_EQ(u"bubble_"_s + pane->replyTo()->id, key);
    EXPECT_TRUE(waitUntil([&] { return shown(u"replyBar"_s); }));
}

TEST_F(ConversationPaneTest, PinBarOpensThePinShownAndStepsOnWrappingAfterTheLast) {
    const auto repo = signInAna();
    open(kTeam, 900);
    ASSERT_TRUE(waitUntil([&] { return stored(kTeam).size() == 3; }));
    EXPECT_FALSE(shown(u"pinBar"_s));
    const auto messages = stored(kTeam);
    await(repo->pin(kTeam, messages[0].id));
    ASSERT_TRUE(waitUntil([&] { return shown(u"pinBar"_s); }));
    EXPECT_FALSE(shown(u"pinBarCount"_s));  // one pin: no position
    QSignalSpy jumps(pane.get(), &ConversationPane::jumpRequested);
    QTest::mouseClick(find(u"pinBar"_s), Qt::LeftButton);
    QTest::mouseClick(find(u"pinBar"_s), Qt::LeftButton);
    ASSERT_EQ(jumps.size(), 2);
    EXPECT_EQ(jumps[1][0].toString(), messages[0].id);

    await(repo->pin(kTeam, messages[1].id));
    await(repo->pin(kTeam, messages[2].id));
    ASSERT_TRUE(waitUntil([&] { return labelText(u"pinBarCount"_s).endsWith(u"/3"_s); }));
    drainEvents();  // the last pin change drawn
    const auto pins = container->read(mirtRoomPinsProvider(kTeam)).valueOrNull().value_or(QList<MirtMessageView>{});
    ASSERT_EQ(pins.size(), 3);
    jumps.clear();
    QStringList counters;
    for (int tap = 0; tap < 4; ++tap) {
        counters.append(labelText(u"pinBarCount"_s));
        QTest::mouseClick(find(u"pinBar"_s), Qt::LeftButton);
    }
    counters.append(labelText(u"pinBarCount"_s));
    EXPECT_EQ(counters, (QStringList{u"1/3"_s, u"2/3"_s, u"3/3"_s, u"1/3"_s, u"2/3"_s}));
    QStringList jumped;
    for (const auto& call : jumps) jumped.append(call[0].toString());
    EXPECT_EQ(jumped, (QStringList{pins[0].id, pins[1].id, pins[2].id, pins[0].id}));
    EXPECT_TRUE(text(u"pinBarText"_s).contains(u"："_s));
}

TEST_F(ConversationPaneTest, AnotherUsersMessageUpTheListShowsNewMessagesAndTheBottomReadsTheRoom) {
    const auto repo = signInAna();
    QJsonArray batch;
    for (int i = 0; i < 30; ++i) {
        batch.append(QJsonObject{{u"roomId"_s, kTeam}, {u"text"_s, u"第 %1 則"_s.arg(i)}});
    }
    ASSERT_EQ(http->control("POST", u"/_dev/messages/batch"_s,
                            QJsonObject{{u"from"_s, u"ben"_s}, {u"messages"_s, batch}}, dev->controlToken())
                  .status,
              200);
    keep.push_back(container->listen(mirtRoomProvider(kTeam), [](const auto&, const auto&) {}));
    const auto unread = [&] {
        const auto room = container->read(mirtRoomProvider(kTeam)).valueOrNull().value_or(std::nullopt);
        return room ? room->unread : -1;
    };
    ASSERT_TRUE(waitUntil([&] { return unread() >= 30; }));
    open(kTeam, 900);
    auto* list = pane->messageList();
    ASSERT_TRUE(waitUntil([&] { return stored(kTeam).size() >= 33; }));
    ASSERT_TRUE(waitUntil([&] { return !pane->scroll()->entryActive(); })) << unread();
    EXPECT_GT(list->offset(), ConversationScroll::bottomZonePx) << "opened at the first unread message";
    EXPECT_GT(unread(), 0);

    auto* bar = list->verticalScrollBar();
    bar->setValue(bar->maximum() - 100);
    drainEvents();
    EXPECT_TRUE(shown(u"toBottomButton"_s));
    ASSERT_EQ(http->control("POST", u"/_dev/messages"_s,
                            QJsonObject{{u"roomId"_s, kTeam}, {u"from"_s, u"cleo"_s}, {u"text"_s, u"在嗎"_s}},
                            dev->controlToken())
                  .status,
              200);
    ASSERT_TRUE(waitUntil([&] { return shown(u"newMessagesButton"_s); }));
    EXPECT_FALSE(shown(u"toBottomButton"_s));
    EXPECT_GT(unread(), 0) << "nothing is read away from the bottom";

    QTest::mouseClick(find(u"newMessagesButton"_s), Qt::LeftButton);
    for (int i = 0; i < 20 && list->offset() > 0; ++i) {
        clock.advance(20);
        drainEvents();
    }
    EXPECT_EQ(list->offset(), 0);
    EXPECT_FALSE(shown(u"newMessagesButton"_s));
    EXPECT_TRUE(waitUntil([&] { return unread() == 0; }));
}

TEST_F(ConversationPaneTest, ARouteTargetFarBackIsLoadedCentredAndHighlighted) {
    signInAna();
    QJsonArray batch;
    for (int i = 0; i < 400; ++i) {
        batch.append(QJsonObject{{u"roomId"_s, kTeam}, {u"text"_s, u"舊訊息 %1"_s.arg(i)}});
    }
    const auto posted = http->control("POST", u"/_dev/messages/batch"_s,
                                      QJsonObject{{u"from"_s, u"ben"_s}, {u"messages"_s, batch}}, dev->controlToken());
    ASSERT_EQ(posted.status, 200);
    // Ids are 64-bit: read them from the text, not through doubles.
    QStringList ids;
    const QString body = QString::fromUtf8(posted.body);
    const auto listed = QRegularExpression(u"\\[([0-9,\"\\s]+)\\]"_s).match(body);
    for (const auto& id : listed.captured(1).split(u',')) ids.append(id.trimmed().remove(u'"'));
    ASSERT_EQ(ids.size(), 400) << body.left(200).toStdString();
    const QString target = ids.at(5);
    keep.push_back(container->listen(mirtRoomProvider(kTeam), [](const auto&, const auto&) {}));
    ASSERT_TRUE(waitUntil([&] {
        const auto room = container->read(mirtRoomProvider(kTeam)).valueOrNull().value_or(std::nullopt);
        return room && room->unread >= 400;
    }));
    pane = std::make_unique<ConversationPane>(*container, kTeam, false, target, u"1"_s);
    pane->resize(900, 700);
    pane->show();
    const auto highlighted = [&] {
        auto* bubble = qobject_cast<MessageBubble*>(find(u"bubble_"_s + target));
        return pane->scroll()->highlightId() == target && bubble;
    };
    for (int i = 0; i < 400 && !highlighted(); ++i) {
        if (!waitUntil(highlighted, 20)) clock.advance(20);
    }
    ASSERT_TRUE(highlighted());
    EXPECT_FALSE(shown(u"jumpProgress"_s));
    auto* list = pane->messageList();
    const auto top = list->visibleTop(target);
    ASSERT_TRUE(top);
    const int height = list->rectOfKey(target).height();
    EXPECT_NEAR(*top, (list->viewport()->height() - height) / 2.0, 1) << "centred";
    clock.advance(ConversationScroll::highlightMs);
    EXPECT_FALSE(pane->scroll()->highlightId());
}

TEST_F(ConversationPaneTest, InlinePanelFrom760PixelsAndACompactHeaderBeside) {
    signInAna();
    struct Case {
        int width;
        bool standalone;
        bool inline_;
    };
    for (const auto& c : {Case{760, false, true}, Case{759, false, false}, Case{1400, true, false}}) {
        open(kTeam, c.width, c.standalone);
        ASSERT_TRUE(waitUntil([&] { return text(u"roomTitle"_s) == u"Team"_s; })) << c.width;
        QSignalSpy routed(pane.get(), &ConversationPane::roomInfoRequested);
        QTest::mouseClick(find(u"roomInfoButton"_s), Qt::LeftButton);
        drainEvents();
        EXPECT_EQ(shown(u"roomInfoPanel"_s), c.inline_) << c.width;
        EXPECT_EQ(routed.size(), c.inline_ ? 0 : 1) << c.width;
        EXPECT_EQ(shown(u"conversationBackButton"_s), c.standalone) << c.width;
    }

    // 960 − 361 = 599: with the panel open the header folds its actions into the menu.
    open(kTeam, 960);
    ASSERT_TRUE(waitUntil([&] { return text(u"roomTitle"_s) == u"Team"_s; }));
    EXPECT_TRUE(shown(u"roomSearchButton"_s));
    EXPECT_FALSE(shown(u"conversationMoreMenu"_s));
    QTest::mouseClick(find(u"roomInfoButton"_s), Qt::LeftButton);
    EXPECT_EQ(find(u"roomInfoPanel"_s)->width(), ConversationPane::infoPanelWidth);
    EXPECT_FALSE(shown(u"roomSearchButton"_s));
    EXPECT_TRUE(shown(u"conversationMoreMenu"_s));
    // Narrowed, the panel hides but stays open: widened again, it comes back.
    pane->resize(700, 700);
    drainEvents();
    EXPECT_FALSE(shown(u"roomInfoPanel"_s));
    pane->resize(1200, 700);
    drainEvents();
    EXPECT_TRUE(shown(u"roomInfoPanel"_s));
}

TEST_F(ConversationPaneTest, ArchivedRoomShowsItsNoticeInPlaceOfTheComposer) {
    const auto repo = signInAna();
    MirtCreateGroupRoom body;
    body.name = u"尾牙"_s;
    body.memberIds = {2};
    body.temporary = true;
    body.archiveAt = clock.now().addSecs(-3600).toUTC().toString(Qt::ISODateWithMs);
    const auto created = await(repo->createRoom(MirtCreateRoomBody(body)));
    ASSERT_TRUE(created.archivedAt);

    open(created.id, 900);
    ASSERT_TRUE(waitUntil([&] { return shown(u"archivedNotice"_s); }));
    EXPECT_EQ(labelText(u"archivedNotice"_s), mirtRoomArchiveText(created));
    EXPECT_FALSE(shown(u"chatComposerSlot"_s));
    EXPECT_FALSE(shown(u"announceReadOnlyNotice"_s));

    open(kTeam, 900);
    ASSERT_TRUE(waitUntil([&] { return text(u"roomTitle"_s) == u"Team"_s; }));
    EXPECT_TRUE(shown(u"chatComposerSlot"_s));
    EXPECT_FALSE(shown(u"archivedNotice"_s));
}

TEST_F(ConversationPaneTest, BlockedPeerBannerUnblocksAndGoes) {
    signInAna();
    open(20, 900);  // ana and ben
    ASSERT_TRUE(waitUntil([&] { return text(u"roomTitle"_s) == u"Ben"_s; }));
    EXPECT_FALSE(shown(u"blockedBanner"_s));
    await(container->notifier(mirtBlocksProvider)->block(2));
    ASSERT_TRUE(waitUntil([&] { return shown(u"blockedBanner"_s); }));
    QTest::mouseClick(find(u"blockedBannerUnblock"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !shown(u"blockedBanner"_s); }));
    EXPECT_FALSE(container->read(mirtBlocksProvider).contains(2));
    // The set changes at once; the notice comes with the server's answer.
    auto* host = MirtSnackBarHost::nearest(pane.get());
    ASSERT_TRUE(host);
    EXPECT_TRUE(waitUntil([&] { return host->current() && host->current()->text() == u"已解除封鎖 Ben"_s; }));
}

TEST_F(ConversationPaneTest, TheChatRouteShowsTheRoomAndItsButtonsOpenTheirRoutes) {
    signInAna();
    auto router = container->read(appRouterProvider);
    router->router().go(u"/chats/10"_s);
    auto view = std::make_unique<RouterView>(*container, router, &MainShell::create);
    view->resize(700, 700);  // narrow: the room stands alone
    view->show();
    const auto visible = [&](const QString& key) -> QWidget* {
        for (auto* w : view->findChildren<QWidget*>(key)) {
            if (w->isVisible()) return w;
        }
        return nullptr;
    };
    ASSERT_TRUE(waitUntil([&] {
        auto* title = qobject_cast<QLabel*>(visible(u"roomTitle"_s));
        return visible(u"conversation_10"_s) && title && title->accessibleName() == u"Team"_s;
    }));
    QTest::mouseClick(visible(u"roomSearchButton"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return router->router().current().fullLocation == u"/search?roomId=10"_s; }));
    router->router().pop();
    ASSERT_TRUE(waitUntil([&] { return visible(u"roomInfoButton"_s) != nullptr; }));
    QTest::mouseClick(visible(u"roomInfoButton"_s), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return router->router().current().fullLocation == u"/rooms/10/info"_s; }));
    view.reset();
}

TEST_F(ConversationPaneTest, ARoomTheUserIsNotInEndsOnTheNotFoundPage) {
    signInAna();
    open(30, 900, true);  // ben and dan's room
    ASSERT_TRUE(waitUntil([&] { return shown(u"conversationNotFoundText"_s); }));
    EXPECT_EQ(labelText(u"conversationNotFoundText"_s), u"找不到這個聊天室，或你已不是成員"_s);
    EXPECT_TRUE(shown(u"conversation_30"_s));
    EXPECT_TRUE(shown(u"conversationBackButton"_s));
    EXPECT_FALSE(shown(u"messageList"_s));
}

}  // namespace
