/*
 * Pins down the rules that sort, quote, merge and gate chat messages, with no server or window
 * involved. Most tests walk a table of cases and name the failing row through SCOPED_TRACE.
 * Messages come from ruleMessage and are then altered by the test, while the rules on age take the
 * current time as an argument, so results do not depend on the machine's clock. The merge tests
 * add two builders, one for rows the server has stored and one for rows still queued, and compare
 * flattened key and text pairs. Ids are strings throughout, yet the rules order them by numeric
 * value.
 */
#include "features/chat/logic/chat_model_utils.h"

#include "rule_support.h"

#include <QtCore/QRegularExpression>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Case, surrounding blanks and parameters after the semicolon are ignored, so " image/jpeg ;q=1"
// is judged as image/jpeg. SVG, TIFF and the BMP spellings go as files although their type starts
// with image/, and an empty type falls back to file as well.
TEST(MessageRules, FileKindOfMime) {
    const struct {
        QString mime;
        MirtFileKind kind;
    } cases[] = {
        {u"IMAGE/PNG; charset=binary"_s, MirtFileKind::image},
        {u"image/gif"_s, MirtFileKind::image},
        {u" image/jpeg ;q=1"_s, MirtFileKind::image},
        {u"image/svg+xml"_s, MirtFileKind::file},
        {u"image/x-ms-bmp"_s, MirtFileKind::file},
        {u"image/windows-bmp"_s, MirtFileKind::file},
        {u"image/TIFF"_s, MirtFileKind::file},
        {u"image/x-tif"_s, MirtFileKind::file},
        {u"image/bmpx"_s, MirtFileKind::image},  // only the exact BMP spellings go as files
        {u"video/mp4"_s, MirtFileKind::video},
        {u"Audio/MP4"_s, MirtFileKind::audio},
        {u"application/pdf"_s, MirtFileKind::file},
        {u""_s, MirtFileKind::file},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mime.toStdString());
        EXPECT_EQ(mirtFileKindOfMime(c.mime), c.kind);
        // Both functions must agree on every row: image/svg+xml has to be refused here too, or a
        // message could be treated as an image in one place and a file in another.
        EXPECT_EQ(mirtIsImageMime(c.mime), c.kind == MirtFileKind::image);
    }
}

// The limits are inclusive and count 1 MB as 1048576 bytes: 10 * 1048576 = 10485760 bytes still
// pass for an image, and one byte more gives the message. The limit follows the file kind, not the
// text before the slash, which is why a 20 MB SVG passes where a 12 MB PNG does not.
TEST(MessageRules, TooLargeTextAtEachLimit) {
    const struct {
        QString mime;
        qint64 size;
        // No text means that the size is accepted.
        std::optional<QString> text;
    } cases[] = {
        {u"image/png"_s, 10485760, std::nullopt},
        {u"image/png"_s, 10485761, u"圖片不可超過 10MB"_s},
        {u"image/png"_s, 12 * 1048576, u"圖片不可超過 10MB"_s},
        {u"video/mp4"_s, 209715200, std::nullopt},
        {u"video/mp4"_s, 209715201, u"影片不可超過 200MB"_s},
        {u"audio/mp4"_s, 6 * 1048576, u"語音不可超過 5MB"_s},
        {u"application/pdf"_s, 104857601, u"檔案不可超過 100MB"_s},
        {u"image/svg+xml"_s, 20 * 1048576, std::nullopt},  // a file, under the file limit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mime.toStdString() + " " + std::to_string(c.size));
        EXPECT_EQ(mirtFileTooLargeMessage(c.mime, c.size), c.text);
    }
}

// The extension is matched without regard to case. A name with no dot, with nothing after the dot
// or with an extension that has no mapping gets application/octet-stream, so callers always have a
// type to send in these cases. A name that is only an extension, such as ".png", still counts as
// having one.
TEST(MessageRules, MimeFromName) {
    const struct {
        QString name;
        QString mime;
    } cases[] = {
        {u"Photo.JPG"_s, u"image/jpeg"_s},
        {u"clip.m4v"_s, u"video/mp4"_s},
        {u"voice.M4A"_s, u"audio/mp4"_s},
        {u"report.docx"_s,
         u"application/vnd.openxmlformats-officedocument.wordprocessingml.document"_s},
        {u"scan.tif"_s, u"image/tiff"_s},
        {u".png"_s, u"image/png"_s},
        {u"archive.tar.gz"_s, u"application/octet-stream"_s},
        {u"README"_s, u"application/octet-stream"_s},
        {u"name."_s, u"application/octet-stream"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(guessMimeFromName(c.name), c.mime);
    }
}

// One kind has to describe the whole set. Several images stay an image message, but a video or a
// recording keeps its own kind only when it is alone; two of them, or a mix, become a file
// message. An SVG is a file here for the same reason as in mirtFileKindOfMime.
TEST(MessageRules, KindForAttachmentSets) {
    const auto png = u"image/png"_s;
    const auto mp4 = u"video/mp4"_s;
    const auto m4a = u"audio/mp4"_s;
    const struct {
        const char* why;
        QList<QString> mimes;
        MirtMessageKind kind;
    } cases[] = {
        {"none", {}, MirtMessageKind::text},
        {"one image", {png}, MirtMessageKind::image},
        {"three images", {png, u"image/gif"_s, png}, MirtMessageKind::image},
        {"one video", {mp4}, MirtMessageKind::video},
        {"one recording", {m4a}, MirtMessageKind::audio},
        {"two videos", {mp4, mp4}, MirtMessageKind::file},
        {"two recordings", {m4a, m4a}, MirtMessageKind::file},
        {"image and video", {png, mp4}, MirtMessageKind::file},
        {"pdf", {u"application/pdf"_s}, MirtMessageKind::file},
        {"svg alone", {u"image/svg+xml"_s}, MirtMessageKind::file},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(mirtKindForAttachments(c.mimes), c.kind);
    }
}

// The quote has two different numbers: text of up to 80 code points is quoted whole, and anything
// longer is cut to its first 40, not to 80.
TEST(MessageRules, ReplyQuoteCutsByCodePoints) {
    auto m = ruleMessage(u"42"_s, 7, MirtMessageKind::text);
    m.text = QString(80, u'字');
    auto ref = mirtReplyRefOf(m);
    EXPECT_EQ(ref, (MirtReplyRef{u"42"_s, 7, u"寄件者"_s, MirtMessageKind::text, m.text}));

    // One more character makes 81 code points, so the snippet drops from 80 characters to 40.
    m.text += u"!"_s;
    EXPECT_EQ(mirtReplyRefOf(m).snippet, QString(40, u'字'));

    // 81 emoji outside the basic plane: 40 of them, never half a pair.
    QString emoji;
    for (int i = 0; i < 81; ++i) emoji += u"😀"_s;
    m.text = emoji;
    // Each emoji takes two UTF-16 units, so 40 emoji are the first 80 units of the string.
    // Counting units instead of code points would keep only 20 of them.
    EXPECT_EQ(mirtReplyRefOf(m).snippet, emoji.left(80));

    // The message still holds its 81 emoji here. The recall has to be looked at before the text,
    // or a quote would go on showing what the sender took back.
    m.recalledAt = u"2024-05-01T09:00:00Z"_s;
    EXPECT_EQ(mirtReplyRefOf(m).snippet, u"此訊息已收回"_s);
}

// An id is exactly 32 lower-case hex digits, which is 128 bits. Two ids made one after the other
// must differ, because the merge below treats rows with the same client id as one message.
TEST(MessageRules, ClientMessageIdsAreRandomLowerHex) {
    static const QRegularExpression shape(u"^[0-9a-f]{32}$"_s);
    const QString a = newClientMsgId();
    const QString b = newClientMsgId();
    EXPECT_TRUE(shape.match(a).hasMatch()) << a.toStdString();
    EXPECT_TRUE(shape.match(b).hasMatch()) << b.toStdString();
    EXPECT_NE(a, b);
}

// Ids are compared by value: as plain text "9" would come after "10" and win. When no id in the
// list is usable the result is empty rather than an empty string.
TEST(MessageRules, LatestIdSkipsEmptyAndInvalidIds) {
    const QList<MirtMessageView> messages = {ruleMessage(u""_s), ruleMessage(u"abc"_s),
                                             ruleMessage(u"9"_s), ruleMessage(u"10"_s),
                                             ruleMessage(u"007"_s)};
    EXPECT_EQ(latestMirtId(messages), u"10"_s);
    EXPECT_EQ(latestMirtId({ruleMessage(u""_s), ruleMessage(u"x"_s)}), std::nullopt);
    EXPECT_EQ(latestMirtId({}), std::nullopt);
}

TEST(MessageRules, ReadMarksNeverMoveBack) {
    // User 3 starts with a mark that is not a number, to show that such a mark gives way to the
    // first valid one.
    const MirtReadMarks base{{1, u"10"_s}, {3, u"x"_s}};
    const MirtReadMarks merged =
        mergeMirtReads(base, {{1, u"9"_s}, {2, u"x"_s}, {3, u"5"_s}, {4, u"12"_s}});
    // User 1 keeps 10 because 9 is lower, user 3 goes from "x" to 5, and users 2 and 4 are new.
    // User 2 receives "x" as it stands, since there is no valid mark to protect.
    EXPECT_EQ(merged, (MirtReadMarks{{1, u"10"_s}, {2, u"x"_s}, {3, u"5"_s}, {4, u"12"_s}}));
    // The merge returns a new map and must leave its input as it was, so a caller can still
    // compare the old marks with the new ones.
    EXPECT_EQ(base, (MirtReadMarks{{1, u"10"_s}, {3, u"x"_s}}));
    // A valid mark is not replaced by an invalid one.
    EXPECT_EQ(mergeMirtReads({{1, u"5"_s}}, {{1, u"zz"_s}}), (MirtReadMarks{{1, u"5"_s}}));
}

// Stands for a stored message. The client id is what links it to the queued row it was sent from.
ChatMessage serverItem(const QString& id, std::optional<QString> clientId = std::nullopt) {
    auto m = ruleMessage(id);
    m.clientMsgId = std::move(clientId);
    return ChatMessage::fromServer(m);
}

// Stands for a message not yet stored: its id is empty, so its key is built from the client id, as
// in "local:d".
ChatMessage outboxItem(std::optional<QString> clientId, const QString& text) {
    auto m = ruleMessage(QString());
    m.clientMsgId = std::move(clientId);
    m.text = text;
    return ChatMessage{m, ChatSendStatus::queued, std::nullopt, {}, false};
}

// Joins identity and text so that one comparison shows the order, which rows survived and which
// copy of a repeated row was kept.
QList<QString> keysAndTexts(const QList<ChatMessage>& items) {
    QList<QString> out;
    for (const auto& item : items) out.append(item.key() + u"|"_s + item.message.text);
    return out;
}

// Server rows are sorted by id value and a repeated id keeps its later copy, so 10, 9, 100, 9
// becomes the edited 9, then 10, then 100. Outbox rows follow the server rows.
TEST(MessageRules, MergeChatMessages) {
    auto edited = serverItem(u"9"_s);
    edited.message.text = u"edited"_s;
    const QList<ChatMessage> server = {serverItem(u"10"_s), serverItem(u"9"_s), serverItem(u"100"_s, u"c"_s),
                                       edited};
    // Row "c" disappears because server message 100 carries the same client id. Row "d" occurs
    // twice: the later copy wins and also takes the later place, which is why "e" comes out before
    // "d".
    const QList<ChatMessage> outbox = {outboxItem(u"c"_s, u"delivered"_s), outboxItem(u"d"_s, u"first"_s),
                                       outboxItem(u"e"_s, u"other"_s), outboxItem(u"d"_s, u"second"_s)};
    EXPECT_EQ(keysAndTexts(mergeChatMessages(server, outbox)),
              (QList<QString>{u"9|edited"_s, u"10|hello 10"_s, u"100|hello 100"_s,
                              u"local:e|other"_s, u"local:d|second"_s}));
    // Stored messages arrive already in order: the same list comes out of the shortcut path.
    const QList<ChatMessage> ordered = {edited, serverItem(u"10"_s), serverItem(u"100"_s, u"c"_s)};
    // Compares the shortcut with the sorting path on the same outbox, so a change to one that is
    // not made to the other shows up here.
    EXPECT_EQ(keysAndTexts(mergeChatMessages(ordered, outbox)), keysAndTexts(mergeChatMessages(server, outbox)));
    EXPECT_EQ(keysAndTexts(mergeChatMessages(ordered, {})),
              (QList<QString>{u"9|edited"_s, u"10|hello 10"_s, u"100|hello 100"_s}));
    // A repeated id in an ordered list still folds to its later copy.
    const QList<ChatMessage> repeated = {serverItem(u"9"_s), edited, serverItem(u"10"_s)};
    EXPECT_EQ(keysAndTexts(mergeChatMessages(repeated, {})), (QList<QString>{u"9|edited"_s, u"10|hello 10"_s}));
}

TEST(MessageRules, MergeKeepsRowsWithoutClientIdsApart) {
    // Two outbox rows without a client message id are two messages, not one; nor does a server
    // message without one swallow them.
    const QList<ChatMessage> server = {serverItem(u"5"_s)};
    // A missing client id and an empty one mean the same thing: there is nothing to match on, so
    // the row must be kept.
    const QList<ChatMessage> outbox = {outboxItem(std::nullopt, u"one"_s), outboxItem(u""_s, u"two"_s),
                                       outboxItem(std::nullopt, u"three"_s)};
    const auto merged = mergeChatMessages(server, outbox);
    // One server row and three outbox rows. This has to stop the test when it fails, since the
    // checks below index up to 3.
    ASSERT_EQ(merged.size(), 4);
    EXPECT_EQ(merged[1].message.text, u"one"_s);
    EXPECT_EQ(merged[2].message.text, u"two"_s);
    EXPECT_EQ(merged[3].message.text, u"three"_s);
}

// The search walks the list past the read mark and passes over system messages, recalled ones,
// queued rows and the user's own. For user 1 with mark 10, that rules out 11, 12, 13 and the
// outbox row, leaving 14.
TEST(MessageRules, FirstUnreadSkipsWhatTheUserNeedNotRead) {
    auto system = ChatMessage::fromServer(ruleMessage(u"11"_s, 2, MirtMessageKind::system));
    auto recalledItem = ChatMessage::fromServer(ruleMessage(u"12"_s, 2));
    recalledItem.message.recalledAt = u"t"_s;
    const QList<ChatMessage> list = {ChatMessage::fromServer(ruleMessage(u"10"_s, 2)), system,
                                     recalledItem, ChatMessage::fromServer(ruleMessage(u"13"_s, 1)),
                                     outboxItem(u"c"_s, u"x"_s),
                                     ChatMessage::fromServer(ruleMessage(u"14"_s, 2))};
    EXPECT_EQ(mirtFirstUnreadId(list, u"10"_s, 1), u"14"_s);
    // Without a user id no message counts as the user's own, so 13 is the answer instead of 14.
    EXPECT_EQ(mirtFirstUnreadId(list, u"10"_s), u"13"_s);
    EXPECT_EQ(mirtFirstUnreadId(list, u"nothing"_s, 1), u"10"_s);  // an invalid mark reads nothing
    EXPECT_EQ(mirtFirstUnreadId(list, u"14"_s, 1), std::nullopt);
}

// Reader 7 is the sender and is left out. Reader 8 counts because a mark equal to the message id
// means read, and reader 10 is past it. Reader 9 at "99" does not count; compared as text, "99"
// would wrongly come after "100".
TEST(MessageRules, ReadCountLeavesOutTheSender) {
    auto m = ruleMessage(u"100"_s, 7);
    const MirtReadMarks reads{{7, u"200"_s}, {8, u"100"_s}, {9, u"99"_s}, {10, u"150"_s}};
    EXPECT_EQ(mirtReadCount(m, reads), 2);
    // A message without an id has not been stored yet, so no mark can cover it, however high.
    m.id.clear();
    EXPECT_EQ(mirtReadCount(m, reads), 0);
}

// Decides what a room does on opening to bring the user to the first unread message: wait, load
// older messages, reveal, stay or abandon.
TEST(MessageRules, UnreadEntryStepDecisions) {
    // The starting state lies in the plain case: read mark 50 falls inside the loaded range 40 to
    // 90 and message 51 is unread. Each row gets a fresh copy, so its change cannot leak into the
    // next one.
    const auto base = [] {
        MirtUnreadEntryState s;
        s.canLoadOlder = true;
        s.readId = u"50"_s;
        s.hadUnread = true;
        s.hasOlder = true;
        s.newestId = u"90"_s;
        s.oldestId = u"40"_s;
        s.firstUnreadId = u"51"_s;
        return s;
    };
    // Rows that set oldestId to 60 leave a gap between read mark 50 and the loaded messages, so
    // the true first unread may not be loaded yet. The answer is then to load older ones, unless
    // none exist or canLoadOlder is false; after that the first unread message that is loaded is
    // revealed, and without one the attempt is abandoned. With hadUnread false, a newest id of 90
    // against an entryNewestId of 80 still counts as something new to reveal.
    const struct {
        const char* why;
        std::function<void(MirtUnreadEntryState&)> change;
        MirtUnreadEntryStep step;
    } cases[] = {
        {"pending wins over everything", [](auto& s) { s.pending = true; s.oldestId.reset(); },
         MirtUnreadEntryStep::wait},
        {"empty timeline stays", [](auto& s) { s.oldestId.reset(); s.newestId.reset(); },
         MirtUnreadEntryStep::stay},
        {"read position within the loaded messages", [](auto&) {}, MirtUnreadEntryStep::reveal},
        {"within, nothing unread loaded", [](auto& s) { s.firstUnreadId.reset(); },
         MirtUnreadEntryStep::stay},
        {"no unread and nothing newer than read",
         [](auto& s) { s.hadUnread = false; s.readId = u"90"_s; }, MirtUnreadEntryStep::stay},
        {"no unread but newer arrived since the entry began",
         [](auto& s) { s.hadUnread = false; s.entryNewestId = u"80"_s; },
         MirtUnreadEntryStep::reveal},
        {"no unread and nothing new since the entry began",
         [](auto& s) { s.hadUnread = false; s.entryNewestId = u"90"_s; },
         MirtUnreadEntryStep::stay},
        {"read position before the loaded messages", [](auto& s) { s.oldestId = u"60"_s; },
         MirtUnreadEntryStep::loadOlder},
        {"before, but nothing older exists", [](auto& s) { s.oldestId = u"60"_s; s.hasOlder = false; },
         MirtUnreadEntryStep::reveal},
        {"after six loads, an unread message loaded",
         [](auto& s) { s.oldestId = u"60"_s; s.canLoadOlder = false; },
         MirtUnreadEntryStep::reveal},
        {"after six loads, nothing unread loaded",
         [](auto& s) { s.oldestId = u"60"_s; s.canLoadOlder = false; s.firstUnreadId.reset(); },
         MirtUnreadEntryStep::abandon},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto s = base();
        c.change(s);
        EXPECT_EQ(mirtWireText(mirtUnreadEntryStep(s)), mirtWireText(c.step));
    }
}

// Both windows last 24 hours and exclude their end: 1 ms short is allowed, exactly 24 hours is
// not. A time later than now counts as inside the window, while one that cannot be parsed counts
// as outside. Only text can be edited, but stickers and images can still be recalled.
TEST(MessageRules, EditAndRecallWindows) {
    const QDateTime now = utc("2024-05-02T08:00:00Z");
    // By default the sender is user 1, who is also the user asking in the loop below, so a row
    // fails on ownership only when it names another sender.
    const auto sent = [](const char* createdAt, MirtMessageKind kind = MirtMessageKind::text,
                         qint64 sender = 1) {
        return ruleMessage(u"10"_s, sender, kind, QString::fromLatin1(createdAt));
    };
    auto recalled = sent("2024-05-02T07:00:00Z");
    recalled.recalledAt = u"2024-05-02T07:30:00Z"_s;
    auto unsent = sent("2024-05-02T07:00:00Z");
    unsent.id.clear();
    const struct {
        const char* why;
        MirtMessageView message;
        bool edit;
        // Asked as a plain member, for whom the 24-hour window applies. The next test covers the
        // roles that are free of it.
        bool recallAsMember;
    } cases[] = {
        {"23 h 59 min old", sent("2024-05-01T08:01:00Z"), true, true},
        {"1 ms short of 24 h", sent("2024-05-01T08:00:00.001Z"), true, true},
        {"exactly 24 h old", sent("2024-05-01T08:00:00Z"), false, false},
        {"written after now", sent("2024-05-02T09:00:00Z"), true, true},
        {"sticker", sent("2024-05-02T07:00:00Z", MirtMessageKind::sticker), false, true},
        {"image", sent("2024-05-02T07:00:00Z", MirtMessageKind::image), false, true},
        {"system", sent("2024-05-02T07:00:00Z", MirtMessageKind::system), false, false},
        {"unparseable time", sent("yesterday"), false, false},
        {"someone else's", sent("2024-05-02T07:00:00Z", MirtMessageKind::text, 2), false, false},
        {"recalled", recalled, false, false},
        {"not sent yet", unsent, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(mirtCanEdit(c.message, 1, now), c.edit);
        EXPECT_EQ(mirtCanRecall(c.message, 1, MirtMemberRole::member, now, MirtRoomType::group),
                  c.recallAsMember);
    }
}

TEST(MessageRules, GroupOwnersAndAdminsRecallTheirOwnAtAnyTime) {
    const QDateTime now = utc("2024-05-04T08:00:00Z");
    // Three days old at the time of asking, so only the role can still permit the recall.
    const auto old = ruleMessage(u"10"_s, 1, MirtMessageKind::text, u"2024-05-01T08:00:00Z"_s);
    // Owners and admins need no age check for their own messages, so an unreadable time must not
    // stop them, although it stops a member.
    auto unparseable = old;
    unparseable.createdAt = u"?"_s;
    EXPECT_TRUE(mirtCanRecall(old, 1, MirtMemberRole::admin, now, MirtRoomType::group));
    EXPECT_TRUE(mirtCanRecall(old, 1, MirtMemberRole::owner, now, MirtRoomType::group));
    EXPECT_TRUE(mirtCanRecall(unparseable, 1, MirtMemberRole::owner, now, MirtRoomType::group));
    // Roles carry weight in groups only; in a direct room an admin falls back to the 24-hour
    // window and is refused.
    EXPECT_FALSE(mirtCanRecall(old, 1, MirtMemberRole::admin, now, MirtRoomType::direct));
    EXPECT_FALSE(mirtCanRecall(old, 1, MirtMemberRole::member, now, MirtRoomType::group));
    // Nobody recalls another member's message through this rule.
    EXPECT_FALSE(mirtCanRecall(old, 2, MirtMemberRole::owner, now, MirtRoomType::group));
}

}  // namespace
