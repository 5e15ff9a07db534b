// The repository's sending operations against the development back end run in-process on a
// FakeClock: the message rules, the outbox row, delivery waits and the decisions about failed rows.
#include "chat_repository_rig.h"

#include "devserver/dev_server.h"
#include "features/chat/logic/chat_errors.h"
#include "foundation/async/spawn.h"

#include <QtCore/QTimeZone>

namespace chat_repo_test {
namespace {

// The seed must contain this room and let Ana post in it, since the tests deliver messages there.
constexpr qint64 kRoom = 10;

// Only the declared type and size matter. The tests that use such files never start the
// repository, so no file has to exist at the path and a 200 MB video costs nothing.
ChatLocalAttachment file(const QString& mime, qint64 size) {
    return ChatLocalAttachment{.path = u"/tmp/f"_s, .name = u"f"_s, .mime = mime, .size = size};
}

MirtStickerRef sticker(const QString& id = u"7"_s) {
    MirtStickerRef s;
    s.id = id;
    s.packId = u"3"_s;
    s.url = u"/s.png"_s;
    s.width = s.height = 64;
    return s;
}

// Adapts send(), which yields the id, to the task without a result that awaitSent takes as its
// action. Failures still pass through. The strings are taken by value because the coroutine may go
// on after the caller's copies are gone.
QCoro::Task<void> sendQuietly(MirtChatRepository* repo, QString id, QString text = u"hi"_s) {
    auto sending = repo->send(kRoom, MirtSendRequest{.text = text, .clientMsgId = id});
    co_await std::move(sending);
}
// An action that sends nothing, for waits on a row that is already there or on a repository that
// is disposed.
QCoro::Task<void> nothing() { co_return; }

// Ana's repository over the development back end (not started until start()).
class SendRig {
public:
    SendRig() {
        DevServerOptions options;
        options.seedPath = QStringLiteral(VELKIN_DEVSERVER_TEAM);
        options.clock = &clock;
        server = std::make_unique<DevServer>(options);
        server->start();
        // The server must be running by now, as the session comes from its control interface. The
        // token goes into the client's default headers, so the API calls are made as Ana.
        const auto session = control(u"/_dev/sessions"_s, QJsonObject{{u"user"_s, u"ana"_s}});
        ApiClientSettings settings{server->baseUrl()};
        settings.defaultHeaders.set(u"Authorization"_s, u"Bearer "_s + session[u"token"_s].toString());
        api = std::make_shared<MirtChatApi>(std::make_shared<ApiClient>(settings, clock));
        MirtUserView me;
        me.id = session[u"userId"_s].toInteger();
        me.name = u"安娜"_s;
        std::tie(socket, repo) = makeRepository(api, db, me, clock, reported);
    }
    ~SendRig() {
        // Same order as in RepoRig: stop the repository, close its database, then let queued
        // callbacks run while the members still exist.
        await(repo->dispose());
        await(db.close());
        drainEvents();
    }

    // Uses a client of its own with the control token instead of Ana's session, and unwraps the
    // reply's data field.
    QJsonObject control(const QString& path, const QJsonObject& body) {
        ApiClient client(ApiClientSettings{server->baseUrl()}, clock);
        ApiOptions options;
        options.headers.set(u"x-dev-token"_s, server->controlToken());
        return await(client.post(path, QJsonValue(body), options)).data[u"data"_s].toObject();
    }
    // Arms a refusal with the given text, which the client is expected to show as the reason of
    // the failure. Call it right before the send it is meant for.
    void failNextSend(const QString& text) {
        control(u"/_dev/send-faults"_s, QJsonObject{{u"kind"_s, u"bad-request"_s}, {u"message"_s, text}});
    }

    // Waits for the connected state, since the tests that expect a delivery need the queue
    // running.
    void start() {
        await(repo->start());
        ASSERT_TRUE(waitUntil([&] { return repo->connState() == MirtConnState::connected; }));
    }
    // Without an id the repository picks one; either way the id of the outbox row is returned.
    QString send(QString text, std::optional<QString> id = std::nullopt) {
        MirtSendRequest request;
        request.text = std::move(text);
        request.clientMsgId = std::move(id);
        return await(repo->send(kRoom, std::move(request)));
    }
    // Empty once the row is gone, which happens after delivery or after a discard.
    std::optional<PendingRow> row(const QString& id) { return await(db.pendingById(id)); }
    // The server's messages of the room under the client id.
    int onServer(const QString& clientMsgId) {
        // A count rather than a yes or no, so that a message posted twice shows up as 2.
        const auto page = await(api->messages(kRoom, 50));
        return int(std::count_if(page.messages.begin(), page.messages.end(),
                                 [&](const MirtMessageView& m) { return m.clientMsgId == clientMsgId; }));
    }

    FakeClock clock;
    QTemporaryDir dir;
    // Needs dir above it: the path must exist when the database is opened.
    MirtDatabase db{MirtDatabase::forUser(1, dir.path())};
    std::unique_ptr<DevServer> server;
    std::shared_ptr<MirtChatApi> api;
    std::shared_ptr<MirtSocket> socket;
    std::shared_ptr<MirtChatRepository> repo;
    QStringList reported;
};

// Gives the message of the expected exception type. Another exception comes back with the prefix
// "other: " and a success as "no error", so a failed comparison tells what happened instead.
template <class E, class T>
QString errorOf(QCoro::Task<T> task) {
    try {
        await(std::move(task));
    } catch (const E& e) {
        return e.message();
    } catch (const std::exception& e) {
        return u"other: "_s + QString::fromUtf8(e.what());
    }
    return u"no error"_s;
}

// Cases that break two rules at once fix the order of the checks, because only the first refusal
// is reported. The row count after each case shows that a refusal leaves nothing behind.
TEST(ChatRepositorySendTest, TheRulesRunInOrderAndARefusalStoresNothing) {
    const QString a19999(19999, u'a');
    const auto image = [](qint64 size) { return file(u"image/png"_s, size); };
    QList<ChatLocalAttachment> nine(9, image(1));
    // Nine small files and one over the image limit break both the count rule and the size rule;
    // the refusal shows which is checked first.
    QList<ChatLocalAttachment> tenOneTooLarge(9, image(1));
    tenOneTooLarge.append(image(10485761));
    // The 0 is the index in the text where the placeholder must begin. In "[表情] hi" it does; in
    // "hi [表情]" it begins at 3, so that message is refused.
    const MirtInlineEmojiRef emojiAt0{0, sticker()};
    struct Case {
        const char* name;
        MirtSendRequest request;
        QString refusal;  // empty: accepted
    };
    // Length is counted in code points: 19999 letters and 😀 make 20000 and pass, although the
    // QString holds 20001 units, while 👍🏽 is two code points and makes 20001. Sizes count 1024 *
    // 1024 bytes to the MB, so 10485760 is exactly 10 MB and one byte more is refused.
    const QList<Case> cases = {
        {"empty text", {.text = u" \n "_s}, u"訊息內容不可為空"_s},
        {"spaces with a file", {.text = u"  "_s, .attachments = {image(1)}}, {}},
        {"20000 code points, one outside the BMP", {.text = a19999 + u"😀"_s}, {}},
        {"20001 code points, an emoji of two", {.text = a19999 + u"👍🏽"_s}, u"訊息不可超過 20000 字"_s},
        {"too long before too many files", {.text = a19999 + u"ab"_s, .attachments = tenOneTooLarge},
         u"訊息不可超過 20000 字"_s},
        {"9 files", {.attachments = nine}, {}},
        {"10 files, before any size", {.attachments = tenOneTooLarge}, u"一則訊息最多 9 個附件"_s},
        {"image at its limit", {.attachments = {image(10485760)}}, {}},
        {"image over", {.attachments = {image(10485761)}}, u"圖片不可超過 10MB"_s},
        {"video over", {.attachments = {file(u"video/mp4"_s, 209715201)}}, u"影片不可超過 200MB"_s},
        {"audio over", {.attachments = {file(u"audio/mpeg"_s, 5242881)}}, u"語音不可超過 5MB"_s},
        {"file over", {.attachments = {file(u"application/pdf"_s, 104857601)}}, u"檔案不可超過 100MB"_s},
        {"the first too large file speaks",
         {.attachments = {image(10485761), file(u"video/mp4"_s, 209715201)}}, u"圖片不可超過 10MB"_s},
        {"sticker with a file", {.attachments = {image(1)}, .sticker = sticker()}, u"貼圖不可附加檔案"_s},
        {"sticker with an emoji", {.emojis = {emojiAt0}, .sticker = sticker()}, u"貼圖不可夾帶表情貼"_s},
        {"sticker ignores the text", {.text = a19999 + u"ab"_s, .sticker = sticker()}, {}},
        {"emoji in a text", {.text = u"[表情] hi"_s, .emojis = {emojiAt0}}, {}},
        {"emoji with a file", {.text = u"[表情]"_s, .attachments = {image(1)}, .emojis = {emojiAt0}},
         u"表情貼只能夾在文字訊息中"_s},
        {"emoji off its placeholder", {.text = u"hi [表情]"_s, .emojis = {emojiAt0}}, u"表情貼位置與文字不符"_s},
    };
    // Never started, so accepted rows stay queued and can be counted.
    SendRig rig;
    int stored = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.refusal.isEmpty()) {
            const QString id = await(rig.repo->send(kRoom, c.request));
            ++stored;
            EXPECT_EQ(rig.row(id)->status, u"queued"_s);
        } else {
            EXPECT_EQ(errorOf<ChatSendRejected>(rig.repo->send(kRoom, c.request)), c.refusal);
        }
        EXPECT_EQ(await(rig.db.allPending()).size(), stored);
    }
}

// Reads back what send() writes for texts, captions and stickers, and what it leaves alone when a
// row is sent a second time.
TEST(ChatRepositorySendTest, TheRowHoldsTheMessageAsComposed) {
    SendRig rig;
    // The row's creation time is taken from the injected clock, in milliseconds.
    rig.clock.setNow(QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, QTimeZone::utc()));
    const QString typed = u"  line one\nline two  \n"_s;
    MirtSendRequest text{.text = typed, .clientMsgId = u"mine"_s};
    // Thirty mentions go in and twenty are kept, as checked below.
    for (int i = 0; i < 30; ++i) text.mentions.append(MirtMentionUser{i + 1, u"u%1"_s.arg(i + 1)});
    // Given out of order on purpose. In the text set next, the placeholders begin at 0 and at 8:
    // four characters, two spaces, x and one space lie before the second.
    text.emojis = {{8, sticker(u"9"_s)}, {0, sticker(u"8"_s)}};
    text.text = u"[表情]  x [表情]"_s;
    ASSERT_EQ(await(rig.repo->send(kRoom, text)), u"mine"_s);
    const auto row = rig.row(u"mine"_s);
    EXPECT_EQ(row->kind, u"text"_s);
    EXPECT_EQ(row->createdAt, 1'700'000'000'000);
    EXPECT_EQ(mirtMentionsFromJson(QJsonDocument::fromJson(row->mentions.toUtf8()).array()).size(), 20);
    const auto emojis = MirtPendingInlineEmoji::decodeList(row->emojis);
    ASSERT_EQ(emojis.size(), 2);
    EXPECT_EQ(emojis[0].start, 0) << "sorted by start";
    EXPECT_EQ(emojis[0].sticker.id, u"8"_s);

    EXPECT_EQ(rig.row(rig.send(typed))->body, typed) << "a text keeps its spaces and breaks";
    // Unlike a plain text, a caption is trimmed, and the row's kind follows the file's type.
    MirtSendRequest caption{.text = u"  caption \n"_s, .attachments = {file(u"video/mp4"_s, 5)}};
    const auto captionRow = rig.row(await(rig.repo->send(kRoom, caption)));
    EXPECT_EQ(captionRow->body, u"caption"_s);
    EXPECT_EQ(captionRow->kind, u"video"_s);

    // Asks for the id of the existing text row. Had the sticker kept that id, it would have
    // overwritten that row.
    MirtSendRequest stickerMsg{.text = u"ignored"_s, .clientMsgId = u"mine"_s, .sticker = sticker()};
    const QString stickerId = await(rig.repo->send(kRoom, stickerMsg));
    EXPECT_NE(stickerId, u"mine"_s) << "a sticker always takes a new id";
    EXPECT_EQ(rig.row(stickerId)->body, u"[貼圖]"_s);
    EXPECT_EQ(rig.row(stickerId)->kind, u"sticker"_s);

    // Sent again under its id, the row is rewritten in place; what send does not write stays.
    PendingSendsCompanion marks;
    // Puts the row into the state an earlier attempt could have left, to see which of its columns
    // a second send touches.
    marks.error = u"earlier"_s;
    marks.maybeDelivered = true;
    await(rig.db.updatePending(u"mine"_s, marks));
    rig.send(u"second"_s, u"mine"_s);
    const auto again = rig.row(u"mine"_s);
    EXPECT_EQ(again->body, u"second"_s);
    EXPECT_EQ(again->error, u"earlier"_s);
    EXPECT_TRUE(again->maybeDelivered);
    // The second request has no emojis, so the old ones are cleared; otherwise they would point
    // into a text that no longer holds their placeholders.
    EXPECT_EQ(again->emojis, std::nullopt);
    // The row "mine", the typed text, the caption and the sticker; sending "mine" again added
    // none.
    EXPECT_EQ(await(rig.db.allPending()).size(), 4);
}

// A question of spaces alone is refused before anything is stored. Once accepted, the question and
// the options are stored trimmed, the question also serves as the row's body, and an empty
// deadline is stored as none.
TEST(ChatRepositorySendTest, APollIsCheckedThenStoredAsBuilt) {
    SendRig rig;
    MirtPollInput draft;
    draft.question = u" "_s;
    draft.options = {u" 麵 "_s, u"飯"_s};
    draft.deadline = u""_s;
    EXPECT_EQ(errorOf<ChatSendRejected>(rig.repo->sendPoll(draft, kRoom)), u"請輸入投票題目"_s);
    EXPECT_TRUE(await(rig.db.allPending()).isEmpty());

    draft.question = u"  午餐？ "_s;
    const auto row = rig.row(await(rig.repo->sendPoll(draft, kRoom)));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->kind, u"poll"_s);
    EXPECT_EQ(row->body, u"午餐？"_s);
    const auto stored = MirtPollInput::fromJson(QJsonDocument::fromJson(row->poll->toUtf8()).object());
    EXPECT_EQ(stored.options, (QList<QString>{u"麵"_s, u"飯"_s}));
    EXPECT_EQ(stored.deadline, std::nullopt);
}

// The row's disappearance is the sign of delivery. After that there must be exactly one message
// under the client id, both on the server and in the local database.
TEST(ChatRepositorySendTest, ASentTextIsDeliveredOnceAndLeavesTheOutbox) {
    SendRig rig;
    rig.start();
    const QString id = rig.send(u"你好"_s);
    ASSERT_TRUE(waitUntil([&] { return !rig.row(id); }));
    EXPECT_EQ(rig.onServer(id), 1);
    const auto stored = await(rig.db.latestMessages(kRoom));
    EXPECT_EQ(std::count_if(stored.begin(), stored.end(), [&](const auto& m) { return m.clientMsgId == id; }), 1);
    EXPECT_TRUE(rig.reported.isEmpty()) << rig.reported.join(u", "_s).toStdString();
}

// Covers the ways a wait can end while connected: the server's message, the server's refusal, a
// row that had already failed, and an error thrown by the action itself.
TEST(ChatRepositorySendTest, AwaitSentGivesTheServersCopyOrWhyNot) {
    SendRig rig;
    rig.start();
    auto* repo = rig.repo.get();
    // The returned action holds its own copies of the pointer and the id, so it does not depend on
    // this scope's arguments.
    const auto sendAs = [repo](QString id) { return [repo, id] { return sendQuietly(repo, id); }; };
    const auto sent = await(rig.repo->awaitSent(kRoom, u"ok-1"_s, sendAs(u"ok-1"_s)));
    EXPECT_EQ(sent.clientMsgId, u"ok-1"_s);
    EXPECT_FALSE(sent.id.isEmpty());

    rig.failNextSend(u"你們目前不是好友，無法傳送訊息"_s);
    EXPECT_EQ(errorOf<ChatSendFailed>(rig.repo->awaitSent(kRoom, u"bad"_s, sendAs(u"bad"_s))),
              u"你們目前不是好友，無法傳送訊息"_s);
    EXPECT_EQ(rig.row(u"bad"_s)->status, u"failed"_s) << "the failed row stays";

    // A row failed without a text.
    PendingSendsCompanion failed;
    // The error column stays unset, so the wait has no reason to quote and falls back to a general
    // text.
    failed.clientMsgId = u"bare"_s;
    failed.roomId = kRoom;
    failed.kind = u"text"_s;
    failed.body = u"x"_s;
    failed.status = u"failed"_s;
    failed.createdAt = 1;
    await(rig.db.putPending(failed));
    EXPECT_EQ(errorOf<ChatSendFailed>(rig.repo->awaitSent(kRoom, u"bare"_s, [] { return nothing(); })),
              u"送出失敗"_s);

    // An action's own failure is passed on.
    EXPECT_EQ(errorOf<ChatSendRejected>(rig.repo->awaitSent(kRoom, u"e"_s, [repo] { return sendQuietly(repo, u"e"_s, {}); })),
              u"訊息內容不可為空"_s);
}

// The wait and the queue are separate: giving up ends only the wait, and the row stays queued for
// a later delivery.
TEST(ChatRepositorySendTest, AwaitSentGivesUpAfter30sAndAtDisposalButTheRowStays) {
    SendRig rig;  // not started: the queue holds the row
    auto* repo = rig.repo.get();
    const auto queue = [repo](QString id) { return [repo, id] { return sendQuietly(repo, id); }; };
    auto slow = std::make_shared<QString>();
    // Captures nothing and takes its arguments by value, so they live in the coroutine itself
    // while it is suspended. It writes the outcome into the shared string.
    auto waiting = [](QCoro::Task<MirtMessageView> task, std::shared_ptr<QString> out) -> QCoro::Task<void> {
        try {
            co_await std::move(task);
            *out = u"delivered"_s;
        } catch (const ChatSendFailed& e) {
            *out = e.message();
        }
    };
    mirtSpawn(waiting(rig.repo->awaitSent(kRoom, u"slow"_s, queue(u"slow"_s)), slow));
    // The timeout must be set before the clock moves, or the advance would pass without counting
    // towards it.
    ASSERT_TRUE(waitUntil([&] { return rig.clock.pendingTimers() == 1; }));
    rig.clock.advance(29999);
    // Gives a timeout that fired too early the chance to show before the check at 29999 ms; one
    // more millisecond completes the 30 s.
    drainEvents();
    EXPECT_TRUE(slow->isEmpty());
    rig.clock.advance(1);
    ASSERT_TRUE(waitUntil([&] { return !slow->isEmpty(); }));
    EXPECT_EQ(*slow, u"訊息仍在送出中，送達後會出現在聊天室"_s);

    auto closing = std::make_shared<QString>();
    mirtSpawn(waiting(rig.repo->awaitSent(kRoom, u"closing"_s, queue(u"closing"_s)), closing));
    ASSERT_TRUE(waitUntil([&] { return rig.clock.pendingTimers() == 1; }));
    // Ends the second wait at once, without the clock moving, and with a text of its own.
    await(rig.repo->dispose());
    ASSERT_TRUE(waitUntil([&] { return !closing->isEmpty(); }));
    EXPECT_EQ(*closing, u"聊天資料已關閉，訊息未確認送達"_s);
    // The database is still open here, as disposal does not close it, so both rows can be read.
    EXPECT_EQ(rig.row(u"slow"_s)->status, u"queued"_s);
    EXPECT_EQ(rig.row(u"closing"_s)->status, u"queued"_s);
    // Calls made after disposal end in MirtChatDisposed, while the wait that was already running
    // ended in ChatSendFailed.
    EXPECT_EQ(errorOf<MirtChatDisposed>(rig.repo->awaitSent(kRoom, u"late"_s, [] { return nothing(); })),
              MirtChatDisposed().message());
    EXPECT_EQ(errorOf<MirtChatDisposed>(rig.repo->sendTextAndWait(kRoom, u"x"_s, u"late"_s)),
              MirtChatDisposed().message());
}

TEST(ChatRepositorySendTest, SendTextAndWaitSharesOneDeliveryAndRetriesAFailedRow) {
    SendRig rig;
    rig.start();
    EXPECT_EQ(errorOf<ChatSendRejected>(rig.repo->sendTextAndWait(kRoom, u"  "_s, u"t0"_s)),
              u"訊息內容不可為空"_s);
    EXPECT_EQ(errorOf<ChatSendRejected>(rig.repo->sendTextAndWait(kRoom, QString(20001, u'a'), u"t0"_s)),
              u"訊息不可超過 20000 字"_s);

    // Both calls are made before either is awaited, so the second meets the first one's send under
    // way. Equal message ids and a single copy on the server show that they shared it.
    auto first = rig.repo->sendTextAndWait(kRoom, u"待辦"_s, u"t1"_s);
    auto second = rig.repo->sendTextAndWait(kRoom, u"待辦"_s, u"t1"_s);
    const auto a = await(std::move(first));
    const auto b = await(std::move(second));
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(rig.onServer(u"t1"_s), 1);

    rig.failNextSend(u"暫時不行"_s);
    EXPECT_EQ(errorOf<ChatSendFailed>(rig.repo->sendTextAndWait(kRoom, u"再一次"_s, u"t2"_s)), u"暫時不行"_s);
    // The same id finds the failed row of the call before. It is sent again rather than reported
    // as failed once more, and it leaves the outbox on success.
    const auto retried = await(rig.repo->sendTextAndWait(kRoom, u"再一次"_s, u"t2"_s));
    EXPECT_EQ(retried.clientMsgId, u"t2"_s);
    EXPECT_FALSE(rig.row(u"t2"_s));
    EXPECT_EQ(rig.onServer(u"t2"_s), 1);
}

// Four armed refusals are used up by the four sends, so the retries that follow can succeed.
TEST(ChatRepositorySendTest, FailedRowsAreRetriedOrDiscardedThroughTheQueue) {
    SendRig rig;
    rig.start();
    rig.control(u"/_dev/send-faults"_s,
                QJsonObject{{u"kind"_s, u"bad-request"_s}, {u"message"_s, u"不行"_s}, {u"count"_s, 4}});
    // Each row must have failed before the next is sent, which leaves all four in a known state.
    // Only "plain" carries an emoji, for the retry as plain text.
    for (const QString& id : {u"r1"_s, u"r2"_s, u"r3"_s, u"plain"_s}) {
        MirtSendRequest request{.text = u"[表情] "_s + id, .clientMsgId = id};
        if (id == u"plain"_s) request.emojis = {{0, sticker()}};
        await(rig.repo->send(kRoom, request));
        ASSERT_TRUE(waitUntil([&] { return rig.row(id) && rig.row(id)->status == u"failed"_s; })) << id.toStdString();
    }
    // An unknown id is answered with false, and retryMany counts only the rows it could retry: r2
    // but not "none" gives 1.
    EXPECT_FALSE(await(rig.repo->retry(u"none"_s)));
    EXPECT_TRUE(await(rig.repo->retry(u"r1"_s)));
    EXPECT_EQ(await(rig.repo->retryMany({u"r2"_s, u"none"_s})), 1);
    EXPECT_TRUE(await(rig.repo->retryAsPlainText(u"plain"_s)));
    EXPECT_TRUE(await(rig.repo->discard(u"r3"_s)));
    EXPECT_FALSE(rig.row(u"r3"_s));
    // The posts are paced to 5 a second on the clock.
    ASSERT_TRUE(waitUntil([&] {
        // The clock moves half a second with each look at the outbox. Without that the paced posts
        // would wait forever, as time stands still on a FakeClock.
        rig.clock.advance(500);
        return await(rig.db.allPending()).isEmpty();
    }));
    for (const QString& id : {u"r1"_s, u"r2"_s, u"plain"_s}) EXPECT_EQ(rig.onServer(id), 1) << id.toStdString();
    // The discarded row never reached the server, neither by its refused post nor later.
    EXPECT_EQ(rig.onServer(u"r3"_s), 0);
}

// The server has the message but the client cannot know it, so the row must be settled without a
// second copy appearing on the server or in the watched list.
TEST(ChatRepositorySendTest, APostThatLandedWithoutAnAnswerShowsOnceAsTheServersCopy) {
    SendRig rig;
    rig.start();
    QList<ChatMessage> shown;
    // Each new list replaces the one before, so shown ends up as the latest state. The
    // subscription is held in a variable for the whole test.
    auto watching = rig.repo->watchMessages(kRoom, std::nullopt).listen([&](const QList<ChatMessage>& list) { shown = list; });
    // Stored by the server, then the connection drops before the answer leaves.
    rig.control(u"/_dev/send-faults"_s, QJsonObject{{u"kind"_s, u"lose-answer"_s}});
    await(rig.repo->send(kRoom, MirtSendRequest{.text = u"lost"_s, .clientMsgId = u"L1"_s}));
    ASSERT_TRUE(waitUntil([&] {
        // Moving the clock lets the timed work after the lost answer go on until the row is gone.
        rig.clock.advance(500);
        return !rig.row(u"L1"_s);
    }));
    // Lets the list that follows the row's removal arrive before it is examined.
    drainEvents();
    QList<ChatMessage> copies;
    for (const auto& item : shown) {
        if (item.message.clientMsgId == u"L1"_s) copies.append(item);
    }
    ASSERT_EQ(copies.size(), 1);
    EXPECT_FALSE(copies[0].message.id.isEmpty()) << "the server's copy, not the outbox row";
    EXPECT_EQ(rig.onServer(u"L1"_s), 1);
}

}  // namespace
}  // namespace chat_repo_test
