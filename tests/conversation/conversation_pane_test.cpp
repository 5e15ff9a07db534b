// The conversation pane of a signed-in user against the development back end, run in-process on
// a fake clock with the test team: what the header, the pin bar, the layout and the read-only
// notice show comes from the real repository, its socket and the server's answers.
#include "core/config/theme/app_theme.h"
#include "core/widgets/adapters/platform_adapters.h"
#include "core/widgets/key_finder.h"
#include "core/widgets/wide_layout.h"
#include "core/widgets/overlays/snack_bar.h"
#include "devserver/dev_client.h"
#include "devserver/dev_server.h"
#include "features/chat/data/local/mirt_database_opener.h"
#include "features/chat/data/mirt_chat_api.h"
#include "features/chat/models/mirt_service_config.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/providers/mirt_blocks.h"
#include "features/chat/views/rooms/chat_list_format.h"
#include "features/chat/views/emoji/mirt_emoji_text_edit.h"
#include "features/chats/composer/chat_composer.h"
#include "features/chats/conversation/conversation_pane.h"
#include "features/shell/main_shell.h"
#include "foundation/async/completer.h"
#include "routing/app_router.h"
#include "routing/chat_room_page.h"
#include "routing/router_view.h"
#include "session/session_fixture.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QScopeGuard>
#include <QtGui/QImage>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtCore/QJsonArray>
#include <QtCore/QRegularExpression>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>

using namespace Qt::StringLiterals;

namespace {

// A folder chooser that answers when the test says so.
class HeldFolderPicker final : public MirtFilePicker {
public:
    // Answered at once with an empty list; just the folder chooser below is held back.
    QCoro::Task<QStringList> pickFiles(QWidget*, MirtFilePickOptions, bool) override { co_return QStringList{}; }
    QCoro::Task<std::optional<QString>> pickFolder(QWidget*, MirtFilePickOptions options) override {
        titles.append(options.title);
        // Copies of a completer share one answer. The copy in pending is what the test completes,
        // and that resumes the coroutine waiting on this one.
        Completer<std::optional<QString>> answer;
        pending.push_back(answer);
        co_return co_await answer;
    }
    // Answered at once as if the user had cancelled.
    QCoro::Task<std::optional<QString>> pickSaveFile(QWidget*, MirtFilePickOptions, QString) override {
        co_return std::nullopt;
    }
    // Grows together with pending, one entry for each folder request, so the same index in both
    // means the same request.
    QStringList titles;
    std::vector<Completer<std::optional<QString>>> pending;
};

// Runs the server and the signed-in client in one process on one fake clock. Timed behaviour such
// as pacing, retries, lapsing signals and animations moves on when a test advances that clock,
// while answers over the network arrive in real time and are awaited with waitUntil(). Most
// helpers look inside pane, so they need an open() first.
class ConversationPaneTest : public SessionFixture {
protected:
    static constexpr qint64 kTeam = 10;  // group of ana, ben and cleo with three messages

    // The server must be running before the session asks for apiBaseUrl(), and the overrides are
    // added here so that they are in place ahead of SetUp().
    ConversationPaneTest() {
        DevServerOptions options;
        options.seedPath = QStringLiteral(VELKIN_DEVSERVER_TEAM);
        // Sharing the clock means that one advance moves the client's timers and the server's idea
        // of now together.
        options.clock = &clock;
        dev = std::make_unique<DevServer>(options);
        dev->start();
        http = std::make_unique<DevHttp>(dev->baseUrl());
        extraOverrides.push_back(mirtDatabaseOpenerProvider.overrideWithValue(
            [this](qint64 userId) { return MirtDatabase::forUser(userId, dir.path()); }));
        // Works on a copy of the Qt adapters and swaps the file picker alone, so the shared
        // defaults stay as they are.
        auto platform = std::make_shared<MirtPlatformAdapters>(*MirtPlatformAdapters::qt());
        platform->filePicker = folders;
        extraOverrides.push_back(mirtPlatformAdaptersProvider.overrideWithValue(platform));
    }
    // The order matters. The pane uses the container and goes first; disposing the container lets
    // the databases close, and that has to finish while their directory still exists. The server
    // is stopped after its clients are gone.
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
        // Brings the auth state up first. Signing in waits until its initial load has settled, so
        // that load cannot overlap the sign-in.
        auth();
        EXPECT_TRUE(waitUntil([&] { return !container->read(authProvider).isLoading(); }));
        await(auth()->signInWithToken(tokenOf(u"ana"_s)));
        // The callbacks are empty because the subscriptions themselves are the point: they keep
        // both providers in use for the whole test while the code merely reads them.
        keep.push_back(container->listen(mirtConnStateProvider, [](const auto&, const auto&) {}));
        keep.push_back(container->listen(mirtRoomsProvider, [](const auto&, const auto&) {}));
        // A connected socket alone is not enough, since the rooms reach the local store
        // separately; tests that open a room need both.
        EXPECT_TRUE(waitUntil([&] {
            return container->read(mirtConnStateProvider).valueOrNull() == MirtConnState::connected &&
                   !container->read(mirtRoomsProvider).valueOrNull().value_or(QList<MirtRoomView>{}).isEmpty();
        }));
        return container->read(mirtChatRepositoryProvider);
    }

    // The pane has no parent, so it is a window of its own and the standalone argument decides its
    // layout. Calling this again builds the new pane before the old one is destroyed, and pointers
    // to the old one or its children are invalid afterwards.
    ConversationPane* open(qint64 roomId, int width, bool standalone = false) {
        pane = std::make_unique<ConversationPane>(*container, roomId, standalone, std::nullopt, std::nullopt);
        pane->resize(width, 700);
        pane->show();
        drainEvents();
        return pane.get();
    }

    // Finds the first widget with this key whether it can be seen or not. Use shown() to ask about
    // visibility.
    template <class W = QWidget>
    W* find(const QString& key) const {
        return pane->findChild<W*>(key);
    }
    // Goes through all widgets with the key, because one that is hidden may share it with one that
    // is visible. Visibility is judged relative to the pane.
    bool shown(const QString& key) const {
        for (auto* w : pane->findChildren<QWidget*>(key)) {
            if (w->isVisibleTo(pane.get())) return true;
        }
        return false;
    }
    // Reads the accessible name, while labelText() reads the text the label draws. Both return an
    // empty string when the label is missing.
    QString text(const QString& key) const {
        auto* label = find<QLabel>(key);
        return label ? label->accessibleName() : QString();
    }
    QString labelText(const QString& key) const {
        auto* label = find<QLabel>(key);
        return label ? label->text() : QString();
    }
    // Sorted as text, because the order of child widgets says nothing about the order of rows. A
    // caller that compares the result has to sort its expectation too.
    QStringList bubbleKeys() const {
        QStringList out;
        for (auto* w : pane->findChildren<QWidget*>()) {
            if (w->objectName().startsWith(u"bubble_"_s) && w->isVisibleTo(pane.get())) out.append(w->objectName());
        }
        out.sort();
        return out;
    }
    // Opens the menu of the listed message by a right click on its bubble.
    void openMenuOf(const QString& messageKey) {
        // Fails when the message has no bubble at the moment, so the test must have waited for the
        // row. As in any helper, the assertion ends this function and not the test.
        auto* bubble = qobject_cast<MessageBubble*>(find(u"bubble_"_s + messageKey));
        ASSERT_TRUE(bubble) << messageKey.toStdString();
        const QPoint at(4, 4);  // the box's own margin
        QTest::mousePress(bubble->bubbleBox(), Qt::RightButton, {}, at);
        QTest::mouseRelease(bubble->bubbleBox(), Qt::RightButton, {}, at);
        ASSERT_TRUE(waitUntil([&] { return bool(mirtFindKey(u"messageMenu"_s)); }));
    }
    // Clicks a key anywhere on screen (menus, sheets and dialogs live in their own windows).
    bool tap(const QString& key) {
        // Reports a key that never appears by returning false, so callers wrap this in
        // ASSERT_TRUE. The key is looked up again after the wait to click the widget as it is now.
        if (!waitUntil([&] { return bool(mirtFindKey(key)); })) return false;
        const auto hit = mirtFindKey(key);
        QTest::mouseClick(hit.widget, Qt::LeftButton, {}, hit.center());
        return true;
    }
    // An empty string stands both for no host and for no message on display.
    QString toastText() {
        auto* host = MirtSnackBarHost::nearest(pane.get());
        return host && host->current() ? host->current()->text() : QString();
    }
    // Reads the local timeline, oldest first. It includes copies that are not yet delivered, which
    // have an empty id and are recognised by clientMsgId.
    QList<MirtMessageView> stored(qint64 roomId) {
        QList<MirtMessageView> out;
        const auto state = container->read(roomTimelineProvider(roomId));
        for (const auto& m : state.rawMessages()) out.append(m.message);
        return out;
    }

    // Declared ahead of the server and the pane, so it is destroyed after them and the files in it
    // last long enough.
    QTemporaryDir dir;
    std::shared_ptr<HeldFolderPicker> folders = std::make_shared<HeldFolderPicker>();
    std::unique_ptr<DevServer> dev;
    std::unique_ptr<DevHttp> http;
    // Holds the subscriptions for the length of the test; dropping one would end its listening.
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
    // The offset counts from the bottom, so 0 means the newest message is in view.
    EXPECT_EQ(list->offset(), 0);
    const QString newest = stored(kTeam).last().id;
    // QRect::bottom() is top + height - 1, hence the + 1 to reach the real edge. One pixel of
    // rounding is allowed.
    EXPECT_NEAR(list->rectOfKey(newest).bottom() + 1, list->viewport()->height(), 1);

    // Ben types on his own socket; ana's pane says so until the signal lapses after 5 s.
    auto ben = connectReady(*http, tokenOf(u"ben"_s));
    ASSERT_TRUE(ben);
    // The frame names no sender; the server knows it from the token the socket was opened with.
    ben->send(QJsonObject{{u"type"_s, u"typing"_s}, {u"roomId"_s, kTeam}});
    ASSERT_TRUE(waitUntil([&] { return text(u"roomSubtitle"_s) == u"Ben 正在輸入…"_s; }));
    const auto& colors = AppTheme::of(pane.get()).colors;
    EXPECT_EQ(find<QLabel>(u"roomSubtitle"_s)->palette().color(QPalette::WindowText), colors.primary);
    auto cleo = connectReady(*http, tokenOf(u"cleo"_s));
    ASSERT_TRUE(cleo);
    cleo->send(QJsonObject{{u"type"_s, u"typing"_s}, {u"roomId"_s, kTeam}});
    ASSERT_TRUE(waitUntil([&] { return text(u"roomSubtitle"_s) == u"Ben、Cleo 正在輸入…"_s; }));
    // No fake time passes between the two typing signals, so a single step of 5000 ms ends both
    // and the member count returns.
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
    // The QPointer is set inside the condition and keeps watching this very widget; it turns null
    // if the row is rebuilt later.
    ASSERT_TRUE(waitUntil([&] {
        local = pane->findChild<QWidget*>(u"bubble_local:"_s + cid);
        return local != nullptr;
    }));
    // The list knows the row by the key "local:" and the client id, the same key the bubble's
    // object name carries.
    EXPECT_EQ(pane->messageList()->rowWidget(u"local:"_s + cid), local.data());

    QString serverId;
    // Also stores the server's id as a side effect, which the checks after the loop use. Four
    // bubbles are the three seeded ones and this message, so a local copy left beside the
    // delivered one would fail.
    const auto delivered = [&] {
        for (const auto& m : stored(kTeam)) {
            if (m.clientMsgId == cid && !m.id.isEmpty()) serverId = m.id;
        }
        // Stored first; the pane renames the row on its next render.
        return !serverId.isEmpty() && bubbleKeys().size() == 4 && pane->findChild<QWidget*>(u"bubble_"_s + serverId);
    };
    // The retry waits on the clock from whenever the refusal came back.
    for (int step = 0; step < 12 && !delivered(); ++step) {
        // Waits 200 ms of real time for the result and moves the clock by 500 ms if it has not
        // come. Twelve steps give 6 s of fake time, which leaves room for the 2 s retry wherever
        // it started.
        if (!waitUntil(delivered, 200)) clock.advance(500);
    }
    ASSERT_TRUE(delivered()) << bubbleKeys().join(u' ').toStdString();
    // Still set means the widget was never destroyed. Together with its new name this shows that
    // the row was renamed and not replaced.
    ASSERT_TRUE(local);
    EXPECT_EQ(local->objectName(), u"bubble_"_s + serverId);
    EXPECT_FALSE(pane->findChild<QWidget*>(u"bubble_local:"_s + cid));
}

TEST_F(ConversationPaneTest, ARightClickOnABubbleOpensItsMenuAndReplySetsTheComposersReply) {
    signInAna();
    open(kTeam, 900);
    ASSERT_TRUE(waitUntil([&] { return bubbleKeys().size() == 3; }));
    // The keys are sorted as text, so this is some bubble of the room and not necessarily the
    // oldest. The test needs just that the same one is clicked and replied to.
    const QString key = bubbleKeys().first();
    auto* bubble = qobject_cast<MessageBubble*>(find(key));
    ASSERT_TRUE(bubble);
    const QPoint at(4, 4);  // the box's own margin
    QTest::mousePress(bubble->bubbleBox(), Qt::RightButton, {}, at);
    QTest::mouseRelease(bubble->bubbleBox(), Qt::RightButton, {}, at);
    ASSERT_TRUE(waitUntil([&] { return bool(mirtFindKey(u"messageMenu_reply"_s)); }));
    // The work entries the pane carries out through stand-ins are offered too.
    EXPECT_TRUE(mirtFindKey(u"messageMenu_assign"_s));
    const auto reply = mirtFindKey(u"messageMenu_reply"_s);
    QTest::mouseClick(reply.widget, Qt::LeftButton, {}, reply.center());
    ASSERT_TRUE(waitUntil([&] { return pane->replyTo().has_value(); }));
    // The reply must hold the message whose bubble was clicked, not merely some message.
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
    // With a single pin the step after it wraps back to the same one, so both clicks must ask for
    // the same message.
    QTest::mouseClick(find(u"pinBar"_s), Qt::LeftButton);
    ASSERT_EQ(jumps.size(), 2);
    EXPECT_EQ(jumps[1][0].toString(), messages[0].id);

    await(repo->pin(kTeam, messages[1].id));
    await(repo->pin(kTeam, messages[2].id));
    ASSERT_TRUE(waitUntil([&] { return labelText(u"pinBarCount"_s).endsWith(u"/3"_s); }));
    drainEvents();  // the last pin change drawn
    // The order of the pins is read from the provider instead of being assumed from the order of
    // the calls above.
    const auto pins = container->read(mirtRoomPinsProvider(kTeam)).valueOrNull().value_or(QList<MirtMessageView>{});
    ASSERT_EQ(pins.size(), 3);
    jumps.clear();
    QStringList counters;
    // A click opens the pin on display and then steps on. Three pins and four clicks give the
    // positions 1, 2, 3, 1 before the clicks and 2 after the last, so the fourth click must open
    // the first pin again.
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
        // -1 stands for a room that has not loaded. It satisfies none of the conditions below,
        // neither at least 30, above 0 nor equal to 0.
        return room ? room->unread : -1;
    };
    // The unread count has to be known before the pane opens, because it decides where the list
    // starts.
    ASSERT_TRUE(waitUntil([&] { return unread() >= 30; }));
    open(kTeam, 900);
    auto* list = pane->messageList();
    // The 30 posted messages and the three seeded ones make 33.
    ASSERT_TRUE(waitUntil([&] { return stored(kTeam).size() >= 33; }));
    ASSERT_TRUE(waitUntil([&] { return !pane->scroll()->entryActive(); })) << unread();
    EXPECT_GT(list->offset(), ConversationScroll::bottomZonePx) << "opened at the first unread message";
    EXPECT_GT(unread(), 0);

    auto* bar = list->verticalScrollBar();
    // The scroll bar's maximum is the bottom, so this puts the list 100 pixels above it, far
    // enough for the button that leads down.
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
    // The way down is animated on the fake clock, so it needs time in small steps: at most 20
    // times 20 ms, or 400 ms. The loop ends early once the bottom is reached.
    for (int i = 0; i < 20 && list->offset() > 0; ++i) {
        clock.advance(20);
        drainEvents();
    }
    EXPECT_EQ(list->offset(), 0);
    EXPECT_FALSE(shown(u"newMessagesButton"_s));
    // Awaited, because the count drops after the read position has been handled and not in the
    // same step as the scrolling.
    EXPECT_TRUE(waitUntil([&] { return unread() == 0; }));
}

TEST_F(ConversationPaneTest, AResizeAcrossTheWideEdgeKeepsTheDraftTheReplyTheScrollAndThePanel) {
    signInAna();
    QJsonArray batch;
    for (int i = 0; i < 30; ++i) batch.append(QJsonObject{{u"roomId"_s, kTeam}, {u"text"_s, u"第 %1 則"_s.arg(i)}});
    ASSERT_EQ(http->control("POST", u"/_dev/messages/batch"_s,
                            QJsonObject{{u"from"_s, u"ben"_s}, {u"messages"_s, batch}}, dev->controlToken())
                  .status,
              200);
    // The page is its own window, so its width decides standing alone.
    auto page = std::make_unique<ChatRoomPage>(*container, kTeam, std::nullopt, std::nullopt, [] {},
                                               [](QString) {});
    // Starts 5 pixels above the edge; the steps below go 5 pixels under it and back, so the layout
    // changes with hardly any change in size.
    page->resize(mirtWideLayoutMinWidth + 5, 700);
    page->show();
    // A QPointer, so that a pane rebuilt by the resize shows up as null and not as a dangling
    // pointer.
    const QPointer<ConversationPane> conv = page->conversation();
    ASSERT_TRUE(conv);
    ASSERT_FALSE(conv->standalone());
    ASSERT_TRUE(waitUntil([&] { return stored(kTeam).size() >= 33 && !conv->scroll()->entryActive(); }));

    auto* composer = conv->findChild<ChatComposer*>(u"chatComposer"_s);
    auto* input = conv->findChild<MirtEmojiTextEdit*>(u"composerInput"_s);
    ASSERT_TRUE(composer && input);
    input->setFocus();
    QTest::keyClicks(input, u"half a thought"_s);
    ASSERT_EQ(composer->controller().text(), u"half a thought"_s);
    const MirtMessageView target = stored(kTeam).first();
    conv->setReplyTo(target);
    QTest::mouseClick(conv->findChild<QWidget*>(u"roomInfoButton"_s), Qt::LeftButton);
    ASSERT_TRUE(conv->infoOpen());
    auto* bar = conv->messageList()->verticalScrollBar();
    bar->setValue(bar->maximum() - 100);
    drainEvents();
    const auto offset = conv->messageList()->offset();
    // The list must really be away from the bottom. Otherwise a pane that simply returned to the
    // bottom would pass the offset check below.
    ASSERT_GT(offset, ConversationPane::bottomSlackPx);

    struct Step {
        int width;
        bool standalone;
    };
    // Narrow first, then wide again: state that is lost on the way in or restored wrongly on the
    // way out is caught by the same checks.
    for (const auto& step : {Step{mirtWideLayoutMinWidth - 5, true}, Step{mirtWideLayoutMinWidth + 5, false}}) {
        page->resize(step.width, 700);
        drainEvents();
        ASSERT_TRUE(conv) << "the pane was rebuilt at " << step.width;
        ASSERT_EQ(page->conversation(), conv.data()) << step.width;
        ASSERT_EQ(conv->standalone(), step.standalone) << step.width;
        EXPECT_EQ(conv->findChild<ChatComposer*>(u"chatComposer"_s)->controller().text(), u"half a thought"_s)
            << step.width;
        ASSERT_TRUE(conv->replyTo().has_value()) << step.width;
        EXPECT_EQ(conv->replyTo()->id, target.id) << step.width;
        EXPECT_EQ(conv->messageList()->offset(), offset) << step.width;
        // infoOpen() is the remembered wish and not what is drawn. It stays true while the narrow
        // layout hides the panel.
        EXPECT_TRUE(conv->infoOpen()) << step.width;
        // Standing alone, the pane has its back control and keeps the panel shut until wide again.
        bool back = false;
        // Several widgets may carry this key, so one visible among them is enough.
        for (auto* w : conv->findChildren<QWidget*>(u"conversationBackButton"_s)) back = back || w->isVisibleTo(conv);
        EXPECT_EQ(back, step.standalone) << step.width;
        EXPECT_EQ(conv->findChild<QWidget*>(u"roomInfoPanel"_s)->isVisibleTo(conv), !step.standalone) << step.width;
    }
    // The page holds the container, and TearDown() resets just the fixture's own pane. It
    // therefore has to go before the container is disposed.
    page.reset();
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
    // Takes the first bracketed run made up of digits, commas, quotes and white space. It accepts
    // ids written as numbers or as strings; the quotes are removed below.
    const auto listed = QRegularExpression(u"\\[([0-9,\"\\s]+)\\]"_s).match(body);
    for (const auto& id : listed.captured(1).split(u',')) ids.append(id.trimmed().remove(u'"'));
    // Guards the index below and shows the start of the answer if its form has changed.
    ASSERT_EQ(ids.size(), 400) << body.left(200).toStdString();
    // The sixth of 400, so 394 messages of the batch are newer and the target lies far above the
    // bottom.
    const QString target = ids.at(5);
    keep.push_back(container->listen(mirtRoomProvider(kTeam), [](const auto&, const auto&) {}));
    // Waits until the client has heard of the whole batch, so the jump starts from a settled room.
    ASSERT_TRUE(waitUntil([&] {
        const auto room = container->read(mirtRoomProvider(kTeam)).valueOrNull().value_or(std::nullopt);
        return room && room->unread >= 400;
    }));
    // Built by hand because open() passes no target message.
    pane = std::make_unique<ConversationPane>(*container, kTeam, false, target, u"1"_s);
    pane->resize(900, 700);
    pane->show();
    // Both parts are needed: the scroll state names the target, and the row for it really exists
    // in the list.
    const auto highlighted = [&] {
        auto* bubble = qobject_cast<MessageBubble*>(find(u"bubble_"_s + target));
        return pane->scroll()->highlightId() == target && bubble;
    };
    for (int i = 0; i < 400 && !highlighted(); ++i) {
        // Advances in steps of 20 ms and stops at the first sight of the highlight. One large step
        // could run past its end, since it lasts for highlightMs on the same clock.
        if (!waitUntil(highlighted, 20)) clock.advance(20);
    }
    ASSERT_TRUE(highlighted());
    EXPECT_FALSE(shown(u"jumpProgress"_s));
    auto* list = pane->messageList();
    const auto top = list->visibleTop(target);
    ASSERT_TRUE(top);
    const int height = list->rectOfKey(target).height();
    // Centred means equal space above and below. In a viewport of 500 pixels, a row 60 high starts
    // at (500 - 60) / 2 = 220.
    EXPECT_NEAR(*top, (list->viewport()->height() - height) / 2.0, 1) << "centred";
    // The highlight ends on the clock alone, without waiting for the server, so it is checked
    // right after the step.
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
    // 760 and 759 pin down the edge itself. The third case shows that a pane standing alone asks
    // for the route however wide it is.
    for (const auto& c : {Case{760, false, true}, Case{759, false, false}, Case{1400, true, false}}) {
        open(kTeam, c.width, c.standalone);
        ASSERT_TRUE(waitUntil([&] { return text(u"roomTitle"_s) == u"Team"_s; })) << c.width;
        // Made anew in each round, because open() has just replaced the pane it listens to.
        QSignalSpy routed(pane.get(), &ConversationPane::roomInfoRequested);
        QTest::mouseClick(find(u"roomInfoButton"_s), Qt::LeftButton);
        // The click has done its one thing, showing the panel or asking for the route.
        ASSERT_TRUE(waitUntil([&] { return c.inline_ ? shown(u"roomInfoPanel"_s) : !routed.isEmpty(); }))
            << c.width;
        // Checks both outcomes, so showing the panel and asking for the route as well would fail.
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
    // The panel's fixed width is what takes the header below its own limit, although the window
    // has not changed.
    EXPECT_EQ(find(u"roomInfoPanel"_s)->width(), ConversationPane::infoPanelWidth);
    EXPECT_FALSE(shown(u"roomSearchButton"_s));
    EXPECT_TRUE(shown(u"conversationMoreMenu"_s));
    // Narrowed, the panel hides but stays open: widened again, it comes back.
    pane->resize(700, 700);
    // 700 is below the 760 the panel needs, so it hides; at 1200 it returns without another click
    // on the button.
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
    // One hour ahead on the fake clock, which the server shares, written in UTC with milliseconds.
    body.archiveAt = clock.now().addSecs(3600).toUTC().toString(Qt::ISODateWithMs);
    const auto fresh = await(repo->createRoom(MirtCreateRoomBody(body)));
    // A new group cannot be made archived; its time is moved into the past afterwards.
    MirtUpdateRoomBody past;
    past.archiveAt = clock.now().addSecs(-3600).toUTC().toString(Qt::ISODateWithMs);
    const auto created = await(repo->updateRoom(fresh.id, past));
    // Makes sure the server really archived the room; without that the notice below could not be
    // expected.
    ASSERT_TRUE(created.archivedAt);

    open(created.id, 900);
    ASSERT_TRUE(waitUntil([&] { return shown(u"archivedNotice"_s); }));
    // The expected text comes from the shared formatter, so this checks that the notice uses it
    // for this room, not the wording itself.
    EXPECT_EQ(labelText(u"archivedNotice"_s), mirtRoomArchiveText(created));
    EXPECT_FALSE(shown(u"chatComposerSlot"_s));
    EXPECT_FALSE(shown(u"announceReadOnlyNotice"_s));

    // The counterpart: an ordinary room gets the composer and no notice, so neither is simply
    // fixed.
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
    // The button stays disabled until the banner has drawn the end of the block request.
    auto* unblock = find<QAbstractButton>(u"blockedBannerUnblock"_s);
    // The button is found even while its banner is hidden, which is why visibility is part of the
    // wait below.
    ASSERT_TRUE(unblock);
    ASSERT_TRUE(waitUntil([&] { return shown(u"blockedBanner"_s) && unblock->isEnabled(); }));
    QTest::mouseClick(unblock, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !shown(u"blockedBanner"_s); }));
    // Checked without waiting, since the banner has just gone on account of this very set.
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
    // Here the pane belongs to the router's page and the fixture's own stays null, so the helpers
    // that look inside it cannot be used.
    auto view = std::make_unique<RouterView>(*container, router, &MainShell::create);
    view->resize(700, 700);  // narrow: the room stands alone
    view->show();
    // Looks through the whole view and returns the first widget actually on screen, as pages kept
    // beneath the current one can hold the same keys.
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
    // After going back the room has to be on screen again before its next button can be clicked.
    ASSERT_TRUE(waitUntil([&] { return visible(u"roomInfoButton"_s) != nullptr; }));
    QTest::mouseClick(visible(u"roomInfoButton"_s), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return router->router().current().fullLocation == u"/rooms/10/info"_s; }));
    // The view uses the container and is not covered by TearDown(), so it is destroyed before the
    // container is disposed.
    view.reset();
}

TEST_F(ConversationPaneTest, RecallAsksFirstAndOnlyTheConfirmationRecalls) {
    const auto repo = signInAna();
    open(kTeam, 900);
    ASSERT_TRUE(waitUntil([&] { return bubbleKeys().size() == 3; }));
    const auto own = stored(kTeam).first();  // ana's "first", half an hour old
    // Confirms that the seeded message is ana's own, which the recall below relies on.
    ASSERT_EQ(own.senderId, std::optional<qint64>(repo->myId()));

    openMenuOf(own.id);
    ASSERT_TRUE(tap(u"messageMenu_recall"_s));
    ASSERT_TRUE(waitUntil([&] { return bool(mirtFindKey(u"recallDialog"_s)); }));
    EXPECT_EQ(mirtFindKey(u"recallDialogMessage"_s).widget->property("text").toString(),
              u"確定要收回這則訊息嗎？所有成員都會看到「此訊息已收回」。"_s);
    ASSERT_TRUE(tap(u"recallDialogCancel"_s));
    ASSERT_TRUE(waitUntil([&] { return !mirtFindKey(u"recallDialog"_s); }));
    // A round trip to the server after the answer: a recall sent on it would have gone first.
    const auto onServer = await(container->read(mirtChatApiProvider)->messages(kTeam, 50));
    const auto it = std::find_if(onServer.messages.cbegin(), onServer.messages.cend(),
                                 [&](const MirtMessageView& m) { return m.id == own.id; });
    // Asserted before the iterator is used. The message must still be on the server, whether
    // recalled or not.
    ASSERT_NE(it, onServer.messages.cend());
    EXPECT_FALSE(it->recalledAt) << "cancelled: nothing asked of the server";
    EXPECT_FALSE(stored(kTeam).first().recalledAt);

    // Connected before the confirmed recall, so the update about it cannot be sent while nobody
    // listens.
    auto ben = connectReady(*http, tokenOf(u"ben"_s));
    ASSERT_TRUE(ben);
    openMenuOf(own.id);
    ASSERT_TRUE(tap(u"messageMenu_recall"_s));
    ASSERT_TRUE(tap(u"recallConfirm"_s));
    ASSERT_TRUE(waitUntil([&] { return stored(kTeam).first().recalledAt.has_value(); }));
    // The other member hears of it too.
    bool benHeard = false;
    for (int i = 0; i < 5 && !benHeard; ++i) {
        // Other updates may come first, so up to five are read. The loop stops early when none
        // arrives.
        const auto update = ben->next(u"update"_s);
        if (!update) break;
        // Searches the update's text for the message id, which holds wherever in the update the id
        // stands.
        benHeard = QJsonDocument(*update).toJson().contains(own.id.toUtf8());
    }
    EXPECT_TRUE(benHeard);
}

TEST_F(ConversationPaneTest, AFailedMarkOffersToResendAllThreeRefusedMessagesOrDeleteOne) {
    const auto repo = signInAna();
    open(kTeam, 900);
    ASSERT_TRUE(waitUntil([&] { return bubbleKeys().size() == 3; }));
    const auto fault = http->control("POST", u"/_dev/send-faults"_s,
                                     QJsonObject{{u"kind"_s, u"bad-request"_s}, {u"message"_s, u"不行"_s}, {u"count"_s, 3}},
                                     dev->controlToken());
    ASSERT_EQ(fault.status, 200);
    QStringList ids;
    for (const QString& text : {u"一"_s, u"二"_s, u"三"_s}) {
        MirtSendRequest request;
        request.text = text;
        // send() returns the client's id. A refused message never gets one from the server, so its
        // failed mark is found by this id.
        ids.append(await(repo->send(kTeam, request)));
        // The posts are paced on the clock; each one is refused before the next goes.
        ASSERT_TRUE(waitUntil([&] {
            // The clock moves inside the condition, so each look advances 250 ms until the post
            // has gone out and been refused.
            clock.advance(250);
            return bool(find(u"failed_"_s + ids.last()));
        }));
    }
    // The middle one is tapped to show that the offer covers the messages before and after it too.
    ASSERT_TRUE(tap(u"failed_"_s + ids[1]));
    ASSERT_TRUE(waitUntil([&] { return bool(mirtFindKey(u"retryAllAction"_s)); }));
    auto* all = qobject_cast<QAbstractButton*>(mirtFindKey(u"retryAllAction"_s).widget);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->text(), u"全部重新傳送（3 則）"_s);
    EXPECT_TRUE(mirtFindKey(u"retryAction"_s));
    // A refusal means the server holds nothing, so the row may also go.
    EXPECT_TRUE(mirtFindKey(u"discardAction"_s));
    // The fault was set for three refusals and these are used up, so the same messages go through
    // this time.
    ASSERT_TRUE(tap(u"retryAllAction"_s));
    ASSERT_TRUE(waitUntil([&] {
        clock.advance(250);
        int onServer = 0;
        // Counts the messages that have both a server id and one of the three client ids; local
        // copies still waiting have an empty id and add nothing.
        for (const auto& m : stored(kTeam)) onServer += !m.id.isEmpty() && ids.contains(m.clientMsgId.value_or(QString()));
        return onServer == 3;
    }));
}

TEST_F(ConversationPaneTest, AGroupMembersAvatarLeadsToTheDirectRoomWithThem) {
    signInAna();
    auto router = container->read(appRouterProvider);
    router->router().go(u"/chats/10"_s);
    auto view = std::make_unique<RouterView>(*container, router, &MainShell::create);
    view->resize(700, 700);  // narrow: the room stands alone, so the direct room goes on top
    view->show();
    QString benKey;
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& m : stored(kTeam)) {
            // Any message of Ben's will do, as the avatar's key is made from the message id and
            // not from the user.
            if (m.senderName == u"Ben"_s) benKey = m.id;
        }
        return !benKey.isEmpty() && mirtFindKey(u"avatar_"_s + benKey);
    }));
    ASSERT_TRUE(tap(u"avatar_"_s + benKey));
    ASSERT_TRUE(tap(u"senderChatAction"_s));
    // Room 20 is the direct room ana and ben already share, so the avatar leads there and not to a
    // new one.
    ASSERT_TRUE(waitUntil([&] { return router->router().current().fullLocation == u"/chats/20"_s; }));
    router->router().pop();
    // Going back ends in the group, which shows that the direct room was put on top and did not
    // replace it.
    EXPECT_TRUE(waitUntil([&] { return router->router().current().fullLocation == u"/chats/10"_s; }));
    view.reset();
}

TEST_F(ConversationPaneTest, ABuzzInADirectRoomGoesAtOnceAndReachesThePeer) {
    signInAna();
    open(20, 900);
    QString hi;
    ASSERT_TRUE(waitUntil([&] {
        const auto messages = stored(20);
        // Taken on each look, because the room's messages may not be there yet when the pane
        // opens.
        if (!messages.isEmpty()) hi = messages.last().id;
        return !hi.isEmpty() && find(u"bubble_"_s + hi);
    }));
    // Ben listens before the buzz is sent, or it could pass him by.
    auto ben = connectReady(*http, tokenOf(u"ben"_s));
    ASSERT_TRUE(ben);
    openMenuOf(hi);
    ASSERT_TRUE(tap(u"messageMenu_buzz"_s));
    ASSERT_TRUE(waitUntil([&] { return toastText() == u"已打訊息"_s; }));
    EXPECT_FALSE(mirtFindKey(u"buzzTargetSheet"_s)) << "no one to choose in a direct room";
    EXPECT_TRUE(ben->next(u"buzz"_s).has_value());
}

TEST_F(ConversationPaneTest, ABuzzInAGroupGoesToTheMembersLeftTicked) {
    const auto repo = signInAna();
    open(kTeam, 900);
    // The room's detail is waited for as well, because its value is used below without another
    // check.
    ASSERT_TRUE(waitUntil([&] { return bubbleKeys().size() == 3 && container->read(mirtRoomDetailProvider(kTeam)).hasValue(); }));
    const auto second = stored(kTeam)[1];  // ben's
    const auto detail = *container->read(mirtRoomDetailProvider(kTeam)).valueOrNull();
    qint64 ben = 0, cleo = 0;
    // The members' ids are looked up by name, so the test does not depend on how the seed numbers
    // them.
    for (const auto& m : detail.members) {
        if (m.name == u"Ben"_s) ben = m.id;
        if (m.name == u"Cleo"_s) cleo = m.id;
    }
    openMenuOf(second.id);
    ASSERT_TRUE(tap(u"messageMenu_buzz"_s));
    ASSERT_TRUE(waitUntil([&] { return bool(mirtFindKey(u"buzzTargetConfirm"_s)); }));
    // Looks the button up on each call, so it reads the current count after a row has been ticked
    // or unticked.
    const auto confirmText = [] {
        return qobject_cast<QAbstractButton*>(mirtFindKey(u"buzzTargetConfirm"_s).widget)->text();
    };
    // Three members without the sender leave two, all ticked to begin with; unticking Cleo brings
    // it to one.
    EXPECT_EQ(confirmText(), u"打訊息（2 人）"_s);
    EXPECT_FALSE(mirtFindKey(u"buzzTargetItem_"_s + QString::number(repo->myId()))) << "never oneself";
    QWidget* cleoRow = mirtFindKey(u"buzzTargetItem_"_s + QString::number(cleo)).widget;
    ASSERT_TRUE(cleoRow);
    QTest::mouseClick(cleoRow, Qt::LeftButton, {}, QPoint(8, cleoRow->height() / 2));  // on its box
    EXPECT_EQ(confirmText(), u"打訊息（1 人）"_s);
    ASSERT_TRUE(tap(u"buzzTargetConfirm"_s));
    ASSERT_TRUE(waitUntil([&] { return toastText() == u"已打訊息"_s; }));
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& m : stored(kTeam)) {
            // Waits for the buzz to be recorded on the message in the local timeline; the notice
            // alone does not show whom it reached.
            if (m.id == second.id && m.buzz) return m.buzz->targets.size() == 1;
        }
        return false;
    }));
    for (const auto& m : stored(kTeam)) {
        if (m.id == second.id) {
            // The buzz is there, as the wait above has seen it. Its one target must be the member
            // who was left ticked.
            EXPECT_EQ(m.buzz->targets[0].id, ben);
        }
    }
}

TEST_F(ConversationPaneTest, AReactionChipTogglesTheUsersOwnReaction) {
    const auto repo = signInAna();
    open(kTeam, 900);
    ASSERT_TRUE(waitUntil([&] { return bubbleKeys().size() == 3; }));
    const auto second = stored(kTeam)[1];  // ben's
    await(repo->react(second, u"👍"_s, true));
    // False also when the message or this emoji is missing, so a chip that disappears with its
    // last user counts as taken back.
    const auto mine = [&] {
        for (const auto& m : stored(kTeam)) {
            if (m.id != second.id) continue;
            for (const auto& r : m.reactions) {
                if (r.emoji == u"👍"_s) return r.userIds.contains(repo->myId());
            }
        }
        return false;
    };
    ASSERT_TRUE(waitUntil(mine));
    ASSERT_TRUE(tap(u"reactionChip_👍"_s));
    ASSERT_TRUE(waitUntil([&] { return !mine(); })) << "the chip took the user's reaction back";

    // Ben fills the message up to 20 kinds; a 21st from the menu is only explained.
    const QStringList kinds = {u"😀"_s, u"😁"_s, u"😃"_s, u"😄"_s, u"😅"_s, u"😆"_s, u"😉"_s,
                               u"😊"_s, u"😋"_s, u"😎"_s, u"😍"_s, u"😘"_s, u"🙂"_s, u"🤗"_s,
                               u"🤔"_s, u"😐"_s, u"😑"_s, u"😶"_s, u"🙄"_s, u"😏"_s};
    const QString ben = tokenOf(u"ben"_s);
    for (const auto& emoji : kinds) {
        const QJsonObject body{{u"emoji"_s, emoji}, {u"on"_s, true}};
        // Sent straight to the server with Ben's token, since the client under test is signed in
        // as ana.
        const auto reply = http->send("PUT", u"/api/mirt/messages/"_s + second.id + u"/reaction"_s,
                                      QJsonDocument(body).toJson(), ben);
        ASSERT_EQ(reply.status, 200) << emoji.toStdString();
    }
    // Ana's own timeline must know all 20 kinds before she tries another, or the attempt could be
    // judged on an older count.
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& m : stored(kTeam)) {
            if (m.id == second.id) return m.reactions.size() == 20;
        }
        return false;
    }));
    openMenuOf(second.id);
    // The thumb was taken back above and is not among Ben's 20, so it would be the 21st kind.
    ASSERT_TRUE(tap(u"reactionQuick_👍"_s));
    EXPECT_TRUE(waitUntil([&] { return toastText() == u"每則訊息最多 20 種表情，可以選擇既有的表情"_s; }));
}

TEST_F(ConversationPaneTest, ImagesAreSavedOneRequestAtATimeAndSummedUp) {
    // File addresses are relative to the service's web address: here, the development server.
    auto addresses = MirtServiceAddresses::buildDefaults();
    addresses.webAddress = dev->baseUrl();
    mirtSetServiceAddresses(addresses);
    // The addresses are shared by the whole process. The guard puts the defaults back even when an
    // assertion leaves the test early.
    const auto restore = qScopeGuard([] { mirtSetServiceAddresses(MirtServiceAddresses::buildDefaults()); });
    const auto repo = signInAna();
    open(kTeam, 900);
    ASSERT_TRUE(waitUntil([&] { return bubbleKeys().size() == 3; }));
    QTemporaryDir pictures;
    const QString path = pictures.filePath(u"dot.png"_s);
    QImage dot(4, 4, QImage::Format_RGB32);
    dot.fill(Qt::red);
    ASSERT_TRUE(dot.save(path));
    MirtSendRequest request;
    // The size is read from the file just written, so what is declared matches what is uploaded.
    request.attachments = {ChatLocalAttachment{.path = path, .name = u"dot.png"_s, .mime = u"image/png"_s,
                                               .size = QFileInfo(path).size()}};
    const QString cid = await(repo->send(kTeam, request));
    QString sent;
    ASSERT_TRUE(waitUntil([&] {
        // Sending runs on the fake clock, so the condition itself moves it on by 250 ms at each
        // look.
        clock.advance(250);
        for (const auto& m : stored(kTeam)) {
            if (m.clientMsgId == cid && !m.id.isEmpty()) sent = m.id;
        }
        return !sent.isEmpty() && find(u"bubble_"_s + sent);
    }));

    openMenuOf(sent);
    ASSERT_TRUE(tap(u"messageMenu_saveImages"_s));
    ASSERT_TRUE(waitUntil([&] { return folders->pending.size() == 1; }));
    EXPECT_EQ(folders->titles, QStringList{u"選擇要存放照片的資料夾"_s});
    // While the first waits for its folder, a second request is only told to wait.
    openMenuOf(sent);
    ASSERT_TRUE(tap(u"messageMenu_saveImages"_s));
    ASSERT_TRUE(waitUntil([&] { return toastText() == u"照片下載中，請稍候"_s; }));
    // The second request must not have opened another chooser; the first is still the one that is
    // waiting.
    EXPECT_EQ(folders->pending.size(), 1u);

    QTemporaryDir into;
    // Answering lets the first request go on: it saves into this folder and sums up in a notice.
    folders->pending[0].complete(into.path());
    ASSERT_TRUE(waitUntil([&] { return toastText() == u"已下載 1 張照片"_s; })) << toastText().toStdString();
    // Counts the files on disk, so the notice is backed by a picture that was really written.
    EXPECT_EQ(QDir(into.path()).entryList(QDir::Files).size(), 1);
    // Done: the next request asks for a folder again, and a cancelled one frees the way too.
    openMenuOf(sent);
    ASSERT_TRUE(tap(u"messageMenu_saveImages"_s));
    ASSERT_TRUE(waitUntil([&] { return folders->pending.size() == 2; }));
    folders->pending[1].complete(std::nullopt);
    openMenuOf(sent);
    ASSERT_TRUE(tap(u"messageMenu_saveImages"_s));
    // A third request for a folder can be made just because the cancelled second one no longer
    // blocks the way.
    EXPECT_TRUE(waitUntil([&] { return folders->pending.size() == 3; }));
    // Answers the last request too, so no save is left waiting when the test ends.
    folders->pending[2].complete(std::nullopt);
}

TEST_F(ConversationPaneTest, TappingAQuoteAsksForTheQuotedMessage) {
    signInAna();
    open(kTeam, 900);
    ASSERT_TRUE(waitUntil([&] { return bubbleKeys().size() == 3; }));
    const auto messages = stored(kTeam);  // cleo's third quotes ana's first
    QSignalSpy jumps(pane.get(), &ConversationPane::jumpRequested);
    // The quote's key carries the id of the message quoted, not of the one that quotes it.
    ASSERT_TRUE(tap(u"replyQuote_"_s + messages[0].id));
    ASSERT_TRUE(waitUntil([&] { return jumps.size() == 1; }));
    EXPECT_EQ(jumps[0][0].toString(), messages[0].id);
}

TEST_F(ConversationPaneTest, TheToDoTickOfABubbleSetsItDone) {
    const auto repo = signInAna();
    open(kTeam, 900);
    ASSERT_TRUE(waitUntil([&] { return bubbleKeys().size() == 3; }));
    const QString first = stored(kTeam)[0].id;
    MirtSetTodoBody body;
    // The message has to be an open to-do first, because a tick box is what the test clicks.
    body.state = MirtTodoState::open;
    await(repo->setTodo(first, body));
    const auto done = [&] {
        for (const auto& m : stored(kTeam)) {
            if (m.id == first && m.todo) return m.todo->doneAt.has_value();
        }
        return false;
    };
    // The box can exist before it may be used, so being enabled is awaited as well; a click on a
    // disabled box would do nothing.
    ASSERT_TRUE(waitUntil([&] {
        auto* check = find(u"todoCheck_"_s + first);
        return check && check->isEnabled();
    }));
    QWidget* check = find(u"todoCheck_"_s + first);
    QTest::mouseClick(check, Qt::LeftButton, {}, check->rect().center());
    // Judged by the stored message and not by the look of the box, so the change has to have gone
    // through the repository.
    EXPECT_TRUE(waitUntil(done));
}

TEST_F(ConversationPaneTest, APollsOptionVotesThroughTheRepository) {
    const auto repo = signInAna();
    open(kTeam, 900);
    ASSERT_TRUE(waitUntil([&] { return bubbleKeys().size() == 3; }));
    MirtPollInput input;
    input.question = u"午餐？"_s;
    input.options = {u"麵"_s, u"飯"_s};
    await(repo->sendPoll(input, kTeam));
    // Skips copies without a server id, so the option ids used below come from the delivered poll.
    const auto poll = [&]() -> std::optional<MirtMessageView> {
        for (const auto& m : stored(kTeam)) {
            if (m.poll && !m.id.isEmpty()) return m;
        }
        return std::nullopt;
    };
    // The row's key uses the option's id, so finding it shows that the poll's bubble has been
    // drawn.
    ASSERT_TRUE(waitUntil([&] { return poll() && find(u"pollOption_"_s + poll()->poll->options[1].id); }));
    const MirtMessageView sent = *poll();
    QWidget* row = find(u"pollOption_"_s + sent.poll->options[1].id);
    ASSERT_TRUE(waitUntil([&] { return row->isEnabled(); }));
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(12, row->height() / 2));
    EXPECT_TRUE(waitUntil([&] {
        const auto now = poll();
        // Both options are checked: exactly one vote on the second and none on the first, so a
        // vote on the wrong row or on both fails.
        return now && now->poll->options[1].voters.size() == 1 && now->poll->options[0].voters.isEmpty();
    }));
}

TEST_F(ConversationPaneTest, ARoomTheUserIsNotInEndsOnTheNotFoundPage) {
    signInAna();
    // Opened standing alone, which is why the back control is expected even though the room cannot
    // be shown.
    open(30, 900, true);  // ben and dan's room
    ASSERT_TRUE(waitUntil([&] { return shown(u"conversationNotFoundText"_s); }));
    EXPECT_EQ(labelText(u"conversationNotFoundText"_s), u"找不到這個聊天室，或你已不是成員"_s);
    EXPECT_TRUE(shown(u"conversation_30"_s));
    EXPECT_TRUE(shown(u"conversationBackButton"_s));
    // The message list must be gone and not merely empty, since the notice takes its place.
    EXPECT_FALSE(shown(u"messageList"_s));
}

}  // namespace
