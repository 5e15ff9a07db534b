// The meeting chat of the meeting controller with a scripted media: picked and pasted files and
// their limits, the send paths and their results, the inbox, the 500-message list and the byte
// budget of stored copies, sender names, my other device, and received names kept in the store.
#include "meeting/meeting_controller_fixture.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

using namespace Qt::StringLiterals;

namespace {

class MeetingChatTest : public MeetingControllerFixture {
protected:
    // Brings a meeting to the live phase with ana as the local person in the room. The phase is
    // only an EXPECT, because a function that returns a value cannot use ASSERT.
    std::shared_ptr<MirtMeetingController> live() {
        // Must be set before the join, since it is applied when the media is made.
        prepare = [](ScriptedMeetMedia& m) { m.localOnConnect = person(u"u:1"_s, u"安娜"_s, true); };
        auto c = openLoaded(createMeeting());
        await(c->join(QString()));
        EXPECT_EQ(c->state().phase, MirtMeetPhase::live);
        return c;
    }
    // Writes nothing to disk: size is just a claimed number and the default path points to no
    // file. That makes a 30 MB pick cheap, but an attachment that is really sent has to come from
    // onDisk.
    MirtMeetAttachment attachment(const QString& name, qint64 size, const QString& path = {}) {
        auto a = std::make_shared<ChatLocalAttachment>();
        a->name = name;
        a->size = size;
        a->path = path.isEmpty() ? files.filePath(u"picked-"_s + name) : path;
        return a;
    }
    // A file on disk of the given bytes, as a picked attachment.
    MirtMeetAttachment onDisk(const QString& name, const QByteArray& bytes) {
        // Kept in a folder apart from files, the root of the meeting's file store, so an original
        // and its stored copy cannot be mistaken for each other.
        const QString path = picked.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        f.close();
        return attachment(name, bytes.size(), path);
    }
    // The draft lives in a provider of its own, keyed by the meeting code, and not in the
    // controller's state.
    QString draftOf(const std::shared_ptr<MirtMeetingController>& c) {
        return container->notifier(mirtMeetChatDraftProvider(c->code()))->state();
    }
    QTemporaryDir picked;
};

TEST_F(MeetingChatTest, PickedFilesOfZeroTenAndThirtyMillionBytes) {
    auto c = openLoaded(createMeeting());  // attachments gather before the meeting is live
    const auto empty = attachment(u"empty.txt"_s, 0);
    const auto small = attachment(u"notes.txt"_s, 10);
    const auto big = attachment(u"movie.mp4"_s, 30'000'000);
    // One call with three picks gives one notice with a line for each refusal, the oversized file
    // first although the empty one was picked earlier. Only the 10-byte file is kept.
    c->addChatPending({empty, small, big});
    ASSERT_TRUE(c->state().notice);
    EXPECT_TRUE(c->state().notice->error);
    EXPECT_EQ(c->state().notice->text,
              u"檔案太大：會中聊天單檔上限 25 MB：movie.mp4\n已略過空的檔案：empty.txt"_s);
    ASSERT_EQ(c->state().chatPending.size(), 1);
    EXPECT_EQ(c->state().chatPending[0], small);
    const auto twin = attachment(u"notes.txt"_s, 10);  // equal contents, another pick
    c->addChatPending({twin});
    // Removal goes by which object was picked, not by equal name and size. If it compared
    // contents, small could go and twin would be left in its place.
    c->removeChatPending(twin);
    ASSERT_EQ(c->state().chatPending.size(), 1);
    EXPECT_EQ(c->state().chatPending[0], small);
}

TEST_F(MeetingChatTest, PastedImagesAreDiscardedWhenRefusedRemovedOrSent) {
    auto c = live();
    const auto huge = attachment(u"huge.png"_s, 30'000'000);
    // The second argument marks the file as pasted, which makes the controller responsible for
    // having it discarded once it is no longer needed.
    c->addChatPending({huge}, true);
    EXPECT_EQ(attachments->discarded, QStringList{huge->path}) << "refused at once";
    const auto dropped = attachment(u"a.png"_s, 5);
    c->addChatPending({dropped}, true);
    c->removeChatPending(dropped);
    ASSERT_TRUE(waitUntil([&] { return attachments->discarded.size() == 2; }));
    EXPECT_EQ(attachments->discarded.last(), dropped->path);

    // This one needs real bytes, because sending reads the file.
    const auto pasted = onDisk(u"shot.png"_s, QByteArray(20, 'p'));
    c->addChatPending({pasted}, true);
    // Still 2: accepting a pasted picture discards nothing, and it must stay readable until it has
    // been sent.
    EXPECT_EQ(attachments->discarded.size(), 2);
    EXPECT_EQ(await(c->sendChatPending()), MirtMeetSendResult::sent);
    ASSERT_TRUE(waitUntil([&] { return attachments->discarded.size() == 3; }));
    EXPECT_EQ(attachments->discarded.last(), pasted->path);
    EXPECT_TRUE(c->state().chatPending.isEmpty());
    // The scripted media notes name, size and type, so the empty end after the last colon means
    // that no type was passed on.
    EXPECT_EQ(media()->sentFiles, QStringList{u"shot.png:20:"_s});
    ASSERT_EQ(c->state().messages.size(), 1);
    const auto& file = *c->state().messages[0].file;
    EXPECT_EQ(file.size, 20);
    EXPECT_EQ(file.kind, MirtMeetFileKind::file);
    ASSERT_TRUE(file.path);
    EXPECT_TRUE(QFile::exists(*file.path));
    EXPECT_TRUE(c->state().messages[0].mine);
    // The scripted media returns no id for a file, so the controller has to supply its own, l1.
    EXPECT_EQ(c->state().messages[0].id, u"l1"_s);

    await(c->leave());  // the copies go with the meeting, the texts stay
    ASSERT_EQ(c->state().messages.size(), 1);
    EXPECT_FALSE(c->state().messages[0].file->path);
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(*file.path); }));
}

TEST_F(MeetingChatTest, SendAllResults) {
    auto c = openLoaded(createMeeting());
    c->setChatDraft(u"hi"_s);
    // The meeting is loaded but not joined. The send fails with a notice, and the draft stays so
    // that the user can send it again.
    EXPECT_EQ(await(c->sendChatAll()), MirtMeetSendResult::failed) << "not live";
    EXPECT_EQ(c->state().notice->text, u"目前無法傳送，會議連線恢復後再按送出"_s);
    EXPECT_EQ(draftOf(c), u"hi"_s);
    EXPECT_FALSE(c->state().chatSending);

    await(c->join(QString()));
    ASSERT_EQ(c->state().phase, MirtMeetPhase::live);
    // A draft of blanks only counts as sent, yet no message goes out.
    c->setChatDraft(u"   "_s);
    EXPECT_EQ(await(c->sendChatAll()), MirtMeetSendResult::sent);
    EXPECT_TRUE(media()->sentTexts.isEmpty());

    // Text typed while the draft is on its way stays.
    c->setChatDraft(u"  hello "_s);
    // Holds sendChat open until the test completes the gate, which gives time to look at the state
    // in the middle of a send.
    media()->textGate.emplace();
    // The controller is passed as a parameter, not captured. A coroutine copies its parameters
    // into its frame, while captures would vanish with the temporary lambda.
    spawn([](std::shared_ptr<MirtMeetingController> c) -> QCoro::Task<void> {
        auto sending = c->sendChatAll();
        EXPECT_EQ(co_await sending, MirtMeetSendResult::sent);
    }(c));
    EXPECT_TRUE(c->state().chatSending);
    // A second send during the first returns busy at once and does not queue, so hello goes out
    // only once.
    EXPECT_EQ(await(c->sendChatAll()), MirtMeetSendResult::busy);
    c->setChatDraft(u"  hello again"_s);
    media()->textGate->complete();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(media()->sentTexts, QStringList{u"hello"_s});
    // The text went out trimmed as "hello". The draft had changed since the send began, so it is
    // kept whole, leading blanks included.
    EXPECT_EQ(draftOf(c), u"  hello again"_s);
    EXPECT_FALSE(c->state().chatSending);
    EXPECT_EQ(c->state().messages.last().text, u"hello"_s);
    EXPECT_EQ(c->state().messages.last().name, u"我"_s) << "nobody local in the room's list";

    // Across a rejoin the first send-all ends stale and the new attempt may send at once.
    c->addChatPending({onDisk(u"doc.txt"_s, QByteArray(5, 'd'))});
    media()->fileGate.emplace();
    // Keeps hold of the first media, because media() returns the newest one after the rejoin and
    // the gate to be released belongs to the old one.
    auto first = media();
    spawn([](std::shared_ptr<MirtMeetingController> c) -> QCoro::Task<void> {
        auto sending = c->sendChatAll();
        EXPECT_EQ(co_await sending, MirtMeetSendResult::stale);
    }(c));
    // Shows that the file's send is under way and waiting at the gate before the test rejoins.
    ASSERT_TRUE(waitUntil([&] { return c->state().chatPendingSending.size() == 1; }));
    await(c->rejoin());
    EXPECT_TRUE(c->state().chatPending.isEmpty());
    EXPECT_TRUE(draftOf(c).isEmpty());
    await(c->join(QString()));
    ASSERT_EQ(c->state().phase, MirtMeetPhase::live);
    c->setChatDraft(u"again"_s);
    // Succeeds while the old send still hangs, so the busy mark must belong to one attempt and not
    // outlive it.
    EXPECT_EQ(await(c->sendChatAll()), MirtMeetSendResult::sent);
    first->fileGate->complete();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(media()->sentTexts, QStringList{u"again"_s});
}

TEST_F(MeetingChatTest, ReceivedMessagesNamesAndUnreadCounts) {
    auto c = live();
    const QString me = c->state().identity;
    media()->participants.append(person(u"u:2"_s, u"Ben"_s));
    // Adding Ben to the list alone tells the controller nothing; this event makes it read the
    // participants again before the messages arrive.
    media()->send(MirtMeetChanged{false});
    media()->send(MirtMeetChatReceived{u"m1"_s, u"u:2"_s, u"早安"_s, 10});
    // This sender is not in the room's list, so the general name 與會者 is shown.
    media()->send(MirtMeetChatReceived{u"m2"_s, u"g:someone"_s, u"你好"_s, 11});
    // The part before ~ is the person and the rest the device. The same person with another ending
    // is my other device, so the message counts as mine.
    media()->send(MirtMeetChatReceived{u"m3"_s, me.section(u'~', 0, 0) + u"~zzzzzz"_s, u"我的另一台"_s, 12});
    ASSERT_TRUE(waitUntil([&] { return c->state().messages.size() == 3; }));
    EXPECT_EQ(c->state().messages[0].name, u"Ben"_s);
    EXPECT_EQ(c->state().messages[1].name, u"與會者"_s);
    EXPECT_TRUE(c->state().messages[2].mine);
    // Three messages came in but only two count, since my own from the other device is not unread.
    EXPECT_EQ(c->state().unreadChat, 2);
    c->setChatOpen(true);
    EXPECT_EQ(c->state().unreadChat, 0);
    media()->send(MirtMeetChatReceived{u"m4"_s, u"u:2"_s, u"看到了嗎"_s, 13});
    ASSERT_TRUE(waitUntil([&] { return c->state().messages.size() == 4; }));
    EXPECT_EQ(c->state().unreadChat, 0);
}

TEST_F(MeetingChatTest, AReceivedNameIsStoredInsideTheStore) {
    auto c = live();
    media()->send(MirtMeetFileReceived{u"f1"_s, u"u:2"_s, u"../../x"_s, u"text/plain"_s, QByteArray(3, 'x'), 5});
    media()->send(MirtMeetFileReceived{u"f2"_s, u"u:2"_s, u"empty"_s, QString(), QByteArray(), 6});
    // Serves as a marker: once it shows up, the empty file sent before it has been handled too.
    media()->send(MirtMeetChatReceived{u"m1"_s, u"u:2"_s, u"after"_s, 7});
    ASSERT_TRUE(waitUntil([&] { return c->state().messages.size() == 2; }));
    EXPECT_EQ(c->state().messages[1].text, u"after"_s) << "in arrival order, the empty file dropped";
    const auto& file = *c->state().messages[0].file;
    ASSERT_TRUE(file.path);
    // Canonical paths resolve any ".." and links, so the real location is compared. The added
    // slash keeps a neighbouring folder whose name merely starts the same from passing.
    const QString root = QFileInfo(files.path()).canonicalFilePath();
    EXPECT_TRUE(QFileInfo(*file.path).canonicalFilePath().startsWith(root + u'/')) << file.path->toStdString();
}

TEST_F(MeetingChatTest, The501stMessageDropsTheFirstAndItsCopy) {
    auto c = live();
    media()->send(MirtMeetFileReceived{u"f1"_s, u"u:2"_s, u"a.txt"_s, QString(), QByteArray(4, 'a'), 1});
    ASSERT_TRUE(waitUntil([&] { return c->state().messages.size() == 1; }));
    const QString copy = *c->state().messages[0].file->path;
    for (int i = 0; i < 500; ++i) media()->send(MirtMeetChatReceived{u"t%1"_s.arg(i), u"u:2"_s, u"x"_s, i});
    // Waits for the last id and not for the size, because the list already holds 500 with t498,
    // one message too early.
    ASSERT_TRUE(waitUntil([&] { return c->state().messages.last().id == u"t499"_s; }));
    EXPECT_EQ(c->state().messages.size(), 500);
    EXPECT_EQ(c->state().messages.first().id, u"t0"_s);
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(copy); }));
}

TEST_F(MeetingChatTest, NineReceivedFullFilesReleaseTheOldestCopyOnlyAtTheNinth) {
    auto c = live();
    // 26,214,400 bytes are 25 × 1024 × 1024. Eight such files make 209,715,200 bytes and must all
    // fit the budget; the ninth brings it to 235,929,600 and goes over.
    const QByteArray full(26'214'400, 'z');
    for (int i = 0; i < 8; ++i) {
        media()->send(MirtMeetFileReceived{u"f%1"_s.arg(i), u"u:2"_s, u"big.bin"_s, QString(), full, i});
    }
    ASSERT_TRUE(waitUntil([&] { return c->state().messages.size() == 8; }, 60'000));
    for (const auto& m : c->state().messages) EXPECT_TRUE(m.file->path);
    const QString oldest = *c->state().messages[0].file->path;
    media()->send(MirtMeetFileReceived{u"f8"_s, u"u:2"_s, u"big.bin"_s, QString(), full, 8});
    ASSERT_TRUE(waitUntil([&] { return c->state().messages.size() == 9; }, 60'000));
    // Only the stored copy is given up. The message stays in the list without a path, so the count
    // is still 9.
    EXPECT_FALSE(c->state().messages[0].file->path);
    for (int i = 1; i < 9; ++i) EXPECT_TRUE(c->state().messages[i].file->path) << i;
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(oldest); }));
}

}  // namespace
