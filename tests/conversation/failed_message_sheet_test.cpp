// The sheet of a failed message: what it offers for which failure, and what its entries do to the
// outbox against the development back end.
#include "features/chat/logic/tasks/mirt_poll_rules.h"
#include "features/chat/providers/room_timeline.h"
#include "features/chat/views/mirt_sheet_rows.h"
#include "features/chats/conversation/menus/mirt_failed_message_sheet.h"
#include "support/dev_team_page_rig.h"

#include <QtCore/QJsonArray>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace failed_message_sheet_test {

constexpr qint64 kBenRoom = 20;

// A failed row as the outbox would show it. Passing nullopt stands for a failure without any error
// text, which the rules treat differently from a known one.
ChatMessage failed(const QString& id, std::optional<QString> error = u"伺服器忙碌"_s, bool maybeDelivered = false) {
    ChatMessage m;
    m.message.clientMsgId = id;
    m.message.text = u"hi"_s;
    m.status = ChatSendStatus::failed;
    m.error = std::move(error);
    m.maybeDelivered = maybeDelivered;
    return m;
}

// Adds one inline emoji at the start of the text. It takes and returns the message by value so
// that it can be wrapped around failed() in the tables below.
ChatMessage withInlineEmojis(ChatMessage m) {
    m.message.meta = QJsonObject{{u"emojis"_s, QJsonArray{QJsonObject{{u"start"_s, 0}, {u"stickerId"_s, 3}}}}};
    return m;
}

ChatMessage poll(ChatMessage m) {
    m.message.kind = MirtMessageKind::poll;
    return m;
}

TEST(FailedMessageRules, RetryAllKeepsOnlyRowsThatCanSucceedInTimelineOrder) {
    ChatMessage queued = failed(u"q"_s);
    queued.status = ChatSendStatus::queued;
    ChatMessage noId = failed(u""_s);
    // The id is absent here, not merely empty, so there is nothing a retry could name the row by.
    noId.message.clientMsgId.reset();
    ChatMessage sentOne = ChatMessage::fromServer(MirtMessageView{});
    // Four of the ten rows remain. The sent and the queued one haven't failed, and noId can't be
    // named. A missing emoji, an unreadable attachment and an expired poll would fail again.
    // emojiOther stays although it has an emoji, since its error is only a busy server.
    const QList<ChatMessage> visible = {
        failed(u"a"_s),
        sentOne,
        queued,
        noId,
        withInlineEmojis(failed(u"gone"_s, u"找不到表情貼"_s)),
        withInlineEmojis(failed(u"emojiOther"_s, u"伺服器忙碌"_s)),
        failed(u"unreadable"_s, u"附件讀取失敗，請重新選擇"_s),
        poll(failed(u"expired"_s, mirtPollExpiredError())),
        failed(u"maybe"_s, std::nullopt, true),
        failed(u"b"_s, std::nullopt),
    };
    EXPECT_EQ(mirtRetryAllIds(visible, false),
              (QStringList{u"a"_s, u"emojiOther"_s, u"maybe"_s, u"b"_s}));
    // In an archived room even the plain failures "a" and "b" drop out, which leaves one id of the
    // four.
    EXPECT_EQ(mirtRetryAllIds(visible, true), QStringList{u"maybe"_s}) << "archived: only the maybe-delivered";
}

TEST(FailedMessageRules, TheSheetOffersWhatTheFailureAllows) {
    const QString maybeText = u"這則訊息可能已送達，只能重新傳送（不會重複）"_s;
    const QString goneText =
        u"訊息中的表情貼所屬的包已被刪除或無法使用，可改成純文字重送（表情貼會顯示為「[表情]」）"_s;
    struct Case {
        const char* name;
        ChatMessage message;
        bool archived;
        MirtFailedSheetOptions expected;
    };
    // The 3 in each expected value is the count passed in below. The flag before it turns false
    // for an expired poll and for an archived room, unless the message may have been delivered.
    // The flag after it is true only when the emoji is gone. The last one is false for the
    // maybe-delivered rows, even in an archived room.
    const Case cases[] = {
        {"plain failure", failed(u"a"_s), false, {u"伺服器忙碌"_s, {}, true, 3, false, true}},
        {"no error text", failed(u"a"_s, std::nullopt), false, {u"送出失敗"_s, {}, true, 3, false, true}},
        {"maybe delivered", withInlineEmojis(failed(u"a"_s, std::nullopt, true)), false,
         {u"送出失敗"_s, maybeText, true, 3, false, false}},
        {"emoji gone", withInlineEmojis(failed(u"a"_s, u"找不到表情貼"_s)), false,
         {u"找不到表情貼"_s, goneText, true, 3, true, true}},
        {"poll past its deadline", poll(failed(u"a"_s, mirtPollExpiredError())), false,
         {mirtPollExpiredError(), {}, false, 3, false, true}},
        {"archived", withInlineEmojis(failed(u"a"_s)), true, {u"伺服器忙碌"_s, {}, false, 3, false, true}},
        {"archived, maybe delivered", failed(u"a"_s, u"x"_s, true), true, {u"x"_s, maybeText, true, 3, false, false}},
    };
    for (const auto& c : cases) {
        const auto got = mirtFailedSheetOptions(c.message, c.archived, 3);
        // Title and subtitle are compared on their own first, so a wrong text is named directly.
        // The comparison of the whole value then covers the flags and the count.
        EXPECT_EQ(got.title, c.expected.title) << c.name;
        EXPECT_EQ(got.subtitle, c.expected.subtitle) << c.name;
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

class FailedMessageSheetTest : public DevTeamPageRig {
protected:
    // Refusals the outbox knows did not arrive (a plain 400 may have, and keeps the row).
    void failNextSends(int count) {
        control(u"/_dev/send-faults"_s, QJsonObject{{u"kind"_s, u"archived"_s}, {u"count"_s, count}});
    }
    // Reads the timeline's present state. Tests watch the provider first, which keeps it alive
    // between reads.
    QList<ChatMessage> visible() { return container->read(roomTimelineProvider(kBenRoom)).visibleMessages(); }
    // Returns a copy, so the caller's row doesn't change when the timeline does. A row without a
    // client id never equals the id asked for.
    std::optional<ChatMessage> item(const QString& clientMsgId) {
        for (const auto& m : visible()) {
            if (m.message.clientMsgId == clientMsgId) return m;
        }
        return std::nullopt;
    }
    // False for a row that is gone as well as for one in another state, so a true result also
    // proves that the row is still there.
    bool failedNow(const QString& id) {
        const auto m = item(id);
        return m && m->status == ChatSendStatus::failed;
    }
    void send(MirtChatRepository& repository, const QString& id) {
        await(repository.send(kBenRoom, MirtSendRequest{.text = u"重要："_s + id, .clientMsgId = id}));
    }
    // Each row sent and refused, with the room's timeline kept alive to show them.
    void failRows(MirtChatRepository& repository, const QStringList& ids) {
        watch(roomTimelineProvider(kBenRoom));
        // One refusal per row: they are used up once the last row has failed, so a later retry
        // gets through.
        failNextSends(int(ids.size()));
        for (const QString& id : ids) {
            send(repository, id);
            // Each row must have failed before the next is sent, which ties every refusal to its
            // own row and settles the order of the timeline.
            ASSERT_TRUE(waitUntil([&] { return failedNow(id); })) << id.toStdString();
        }
    }
    void openSheet(const QString& id, MirtRoomView room) {
        const auto tapped = item(id);
        ASSERT_TRUE(tapped);
        spawn(showMirtFailedMessageSheet(&page, container->handle(), *tapped, std::move(room)));
        // Waiting for either outcome lets a sheet that ends at once fail on the next line instead
        // of running into the timeout.
        ASSERT_TRUE(waitUntil([&] { return shown(u"failedMessageSheet"_s) || done; }));
        ASSERT_FALSE(done);
    }
    // The server's texts of the room, as it lists them (oldest first).
    QStringList serverTexts(const QString& handle) {
        const auto api = devserver_e2e::apiFor(*dev, clock, handle);
        const auto page = await(api->messages(kBenRoom, 50));
        QStringList texts;
        for (const auto& m : page.messages) texts.append(m.text);
        return texts;
    }
};

TEST_F(FailedMessageSheetTest, RetryAllSendsEveryFailedRowInTimelineOrder) {
    const auto repository = signInAs(u"ana"_s);
    ASSERT_TRUE(repository);
    failRows(*repository, {u"f1"_s, u"f2"_s, u"f3"_s});
    // The sheet is opened on the middle row to show that the retry starts from the first row, not
    // from the one tapped.
    openSheet(u"f2"_s, room(*repository, kBenRoom));
    // The title is the error of the refusal. The room itself isn't archived, so the retry entries
    // are still offered.
    EXPECT_EQ(mirtFindKey(u"failedHeaderTitle"_s).widget->property("text").toString(), u"此群組已封存，只能查看"_s);
    EXPECT_FALSE(shown(u"failedHeaderSubtitle"_s));
    EXPECT_TRUE(shown(u"retryAction"_s));
    EXPECT_TRUE(shown(u"discardAction"_s));
    EXPECT_FALSE(shown(u"retryPlainAction"_s));
    auto* all = qobject_cast<MirtSheetActionRow*>(mirtFindKey(u"retryAllAction"_s).widget.data());
    ASSERT_TRUE(all);
    EXPECT_EQ(all->text(), u"全部重新傳送（3 則）"_s);
    EXPECT_EQ(all->subtitle(), u"已上傳的檔案不會重傳"_s);
    click(u"retryAllAction"_s);
    // Each round of the wait moves the clock on by half a second, without which the queue would
    // stop between posts. The outbox is read only once the sheet is done, and must be empty.
    ASSERT_TRUE(waitUntil([&] {
        clock.advance(500);  // the queue paces its posts on the clock
        return done && await(repository->database().allPending()).isEmpty();
    }));
    const auto texts = serverTexts(u"ben"_s);
    // The room may hold older messages, so only the end is compared. With 10 texts, mid(7) gives
    // the last three.
    ASSERT_GE(texts.size(), 3);
    EXPECT_EQ(texts.mid(texts.size() - 3), (QStringList{u"重要：f1"_s, u"重要：f2"_s, u"重要：f3"_s}));
}

TEST_F(FailedMessageSheetTest, ALoneFailureOffersNoRetryAllAndDiscardDeletesIt) {
    const auto repository = signInAs(u"ana"_s);
    ASSERT_TRUE(repository);
    failRows(*repository, {u"solo"_s});
    openSheet(u"solo"_s, room(*repository, kBenRoom));
    EXPECT_FALSE(shown(u"retryAllAction"_s));
    click(u"discardAction"_s);
    // The row has to leave the timeline and, checked next, the database too. A discard that works
    // shows no notice.
    ASSERT_TRUE(waitUntil([&] { return done && !item(u"solo"_s); }));
    EXPECT_FALSE(await(repository->database().pendingById(u"solo"_s)));
    EXPECT_EQ(notice(), QString());
}

TEST_F(FailedMessageSheetTest, ADismissedSheetLeavesTheRowAlone) {
    const auto repository = signInAs(u"ana"_s);
    ASSERT_TRUE(repository);
    failRows(*repository, {u"kept"_s});
    openSheet(u"kept"_s, room(*repository, kBenRoom));
    QTest::keyClick(mirtFindKey(u"failedMessageBottomSheet"_s).widget, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    // Gives a retry or discard started by mistake the chance to run before the row is checked.
    drainEvents();
    EXPECT_TRUE(failedNow(u"kept"_s));
}

TEST_F(FailedMessageSheetTest, ARefusedDiscardOfARowOnItsWayIsTold) {
    const auto repository = signInAs(u"ana"_s);
    ASSERT_TRUE(repository);
    watch(roomTimelineProvider(kBenRoom));
    // A busy server keeps the row on its way: the queue waits on the clock to post it again.
    control(u"/_dev/send-faults"_s, QJsonObject{{u"kind"_s, u"unavailable"_s}, {u"untilCleared"_s, true}});
    send(*repository, u"onway"_s);
    // The row must have reached the sending state first, because a row in that state is what makes
    // the discard be refused. The clock stands still from here, so the row stays that way.
    ASSERT_TRUE(waitUntil([&] {
        const auto row = await(repository->database().pendingById(u"onway"_s));
        return row && row->status == u"sending"_s;
    }));
    // The refusal waits behind a notice already on screen, as the pane's toasts do.
    auto* host = MirtSnackBarHost::of(&page);
    host->show(MirtSnackBarSpec(u"已複製"_s), MirtSnackBarMode::replace);
    // The answer is false at once, although the refusal's text is still queued behind "已複製" and
    // appears only when that one is hidden.
    EXPECT_FALSE(await(mirtDiscardPending(&page, repository, u"onway"_s)));
    EXPECT_EQ(notice(), u"已複製"_s);
    host->hideCurrent();
    EXPECT_EQ(notice(), mirtDiscardRefusedText());
    EXPECT_TRUE(await(repository->database().pendingById(u"onway"_s)));

    // A row that has already left the outbox is not worth a word.
    host->hideCurrent();
    // The result is false here as well, so a caller can't tell an unknown row from a refused one
    // by it. Only the notice differs.
    EXPECT_FALSE(await(mirtDiscardPending(&page, repository, u"never-queued"_s)));
    EXPECT_NE(notice(), mirtDiscardRefusedText());
}

}  // namespace failed_message_sheet_test
