/*
 * Compares the exact JSON text of the bodies sent for chat actions such as sending, editing,
 * reacting, updating rooms and reporting. The main concern is which keys appear: some fields
 * vanish when unset, some can be sent as an explicit null, and some are written even when empty.
 * Since the text is compared byte for byte, key order is fixed too. The last two tests cover
 * shortening a report note, where the limit counts code points but a cut may not split a visible
 * character.
 */
#include "features/chat/models/protocol/mirt_request_bodies.h"

#include "foundation/text/text.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Turns a body into the bytes the tests compare, so a missing key and a key holding null look
// different.
QByteArray text(const QCborMap& body) { return mirtJsonText(body); }

TEST(RequestBodies, SendBodyWritesOnlyWhatIsThere) {
    // The kind is written although it was not set; text is its default.
    EXPECT_EQ(text(MirtSendBody{.clientMsgId = u"c1"_s, .text = u"hi"_s}.toJson()),
              QByteArray(R"({"clientMsgId":"c1","kind":"text","text":"hi"})"));
    // Empty text counts as no text, so its key is left out.
    EXPECT_EQ(text(MirtSendBody{.clientMsgId = u"c1"_s, .text = u""_s}.toJson()),
              QByteArray(R"({"clientMsgId":"c1","kind":"text"})"));
    EXPECT_EQ(text(MirtSendBody{.clientMsgId = u"c2"_s, .kind = MirtMessageKind::taskCard}.toJson()),
              QByteArray(R"({"clientMsgId":"c2","kind":"task_card"})"));

    // Designated initialisers must follow the order in which the members are declared, so moving a
    // member in the struct breaks this initialiser.
    const MirtSendBody full{
        .clientMsgId = u"c3"_s,
        .kind = MirtMessageKind::text,
        .text = u"[表情] #動物1 @A"_s,
        .fileIds = {u"f1"_s},
        .stickerId = u"9"_s,
        .emojis = {{0, u"77"_s}},
        .replyToId = u"10"_s,
        .mentions = {MirtMention(MirtMentionUser{4, u"A"_s})},
        .zavoRefs = {MirtZavoRef{MirtZavoRefType::ani, 1, u"1"_s}},
        .poll = MirtPollInput{u"Q"_s, {u"a"_s, u"b"_s}, false, false, std::nullopt},
    };
    // Poll settings are written even when false, but the poll's unset last member leaves no key.
    EXPECT_EQ(text(full.toJson()),
              QByteArray(R"({"clientMsgId":"c3","kind":"text","text":"[表情] #動物1 @A","fileIds":["f1"],)"
                         R"("stickerId":"9","emojis":[{"start":0,"stickerId":"77"}],"replyToId":"10",)"
                         R"("mentions":[{"type":"user","userId":4,"label":"A"}],)"
                         R"("zavoRefs":[{"type":"ani","id":1,"no":"1"}],)"
                         R"("poll":{"question":"Q","options":["a","b"],"multi":false,"allowAdd":false}})"));
}

// Updatable fields have three states: unset leaves the key out, nullptr writes null, and a value
// writes that value. For example, a default room body gives {}, while one with avatar set to
// nullptr gives {"avatar":null}. Merging the first two states would make it impossible to clear a
// field without touching the others.
TEST(RequestBodies, OmittedNullAndValueFields) {
    // Empty lists are not all treated alike. An assignees list that is set but empty is written as
    // [], as are a group's memberIds and an edit's mentions, while the empty assigneeIds of a task
    // body is dropped.
    const struct {
        const char* why;
        // Holds the finished map, not the body, because the rows come from many unrelated body
        // types that could not share one table otherwise.
        QCborMap body;
        // For report rows the note is trimmed first, including the ideographic space U+3000; if
        // nothing remains, the key disappears.
        QByteArray expected;
    } cases[] = {
        {"room: default", MirtUpdateRoomBody{}.toJson(), "{}"},
        {"room: only name", MirtUpdateRoomBody{.name = u"n"_s}.toJson(), R"({"name":"n"})"},
        {"room: avatar null", MirtUpdateRoomBody{.avatar = nullptr}.toJson(), R"({"avatar":null})"},
        {"room: all", MirtUpdateRoomBody{u"n"_s, u"a.png"_s, 3, true, u"2024-06-01T00:00:00Z"_s}.toJson(),
         R"({"name":"n","avatar":"a.png","boardId":3,"temporary":true,"archiveAt":"2024-06-01T00:00:00Z"})"},
        {"my room: default", MirtUpdateMyRoomBody{}.toJson(), "{}"},
        {"my room: pinned", MirtUpdateMyRoomBody{.pinned = true}.toJson(), R"({"pinned":true})"},
        {"my room: notifyMode null", MirtUpdateMyRoomBody{.notifyMode = nullptr}.toJson(), R"({"notifyMode":null})"},
        {"my room: categoryId null", MirtUpdateMyRoomBody{.categoryId = nullptr}.toJson(), R"({"categoryId":null})"},
        {"my room: all", MirtUpdateMyRoomBody{u"forever"_s, false, true, nullptr, 7, MirtNotifyMode::mention}.toJson(),
         R"({"mutedUntil":"forever","pinned":false,"hidden":true,"nickname":null,"categoryId":7,"notifyMode":"mention"})"},
        {"todo: only assignees", MirtSetTodoBody{.assignees = QList<qint64>{1, 2}}.toJson(), R"({"assignees":[1,2]})"},
        {"todo: empty assignees", MirtSetTodoBody{.assignees = QList<qint64>{}}.toJson(), R"({"assignees":[]})"},
        {"todo: state null", MirtSetTodoBody{.state = nullptr}.toJson(), R"({"state":null})"},
        {"todo: all", MirtSetTodoBody{MirtTodoState::done, QList<qint64>{}, MirtTodoDoneMode::all, 4}.toJson(),
         R"({"state":"done","assignees":[],"doneMode":"all","ver":4})"},
        {"direct room", MirtCreateRoomBody(MirtCreateDirectRoom{5}).toJson(), R"({"type":"direct","userId":5})"},
        {"group room", MirtCreateRoomBody(MirtCreateGroupRoom{.name = u"g"_s, .memberIds = {1, 2}}).toJson(),
         R"({"type":"group","name":"g","memberIds":[1,2]})"},
        {"temporary group",
         MirtCreateRoomBody(MirtCreateGroupRoom{u"g"_s, {}, true, u"2024-06-01T00:00:00Z"_s}).toJson(),
         R"({"type":"group","name":"g","memberIds":[],"temporary":true,"archiveAt":"2024-06-01T00:00:00Z"})"},
        {"edit without mentions", MirtEditBody{.text = u"x"_s}.toJson(), R"({"text":"x","mentions":[]})"},
        {"edit with emoji", MirtEditBody{.text = u"[表情]"_s, .emojis = {{0, u"5"_s}}}.toJson(),
         R"({"text":"[表情]","emojis":[{"start":0,"stickerId":"5"}],"mentions":[]})"},
        {"react", MirtReactBody{u"👍"_s, false}.toJson(), R"({"emoji":"👍","on":false})"},
        {"status", MirtSetStatusBody{MirtUserState::field, u"外勤"_s}.toJson(), R"({"state":"field","text":"外勤"})"},
        {"status without text", MirtSetStatusBody{MirtUserState::away}.toJson(), R"({"state":"away"})"},
        {"to task", MirtMessageToTaskBody{1, 2, u"t"_s, {}}.toJson(), R"({"boardId":1,"groupId":2,"name":"t"})"},
        {"to task with assignees", MirtMessageToTaskBody{1, 2, u"t"_s, {3}}.toJson(),
         R"({"boardId":1,"groupId":2,"name":"t","assigneeIds":[3]})"},
        {"report with a blank note", MirtReportBody{MirtReportReason::spam, u" \u3000 "_s}.toJson(), R"({"reason":"spam"})"},
        {"report note trimmed", MirtReportBody{MirtReportReason::other, u"  why \n"_s}.toJson(),
         R"({"reason":"other","note":"why"})"},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message, as the differing JSON alone would not tell which
        // body was built.
        SCOPED_TRACE(c.why);
        EXPECT_EQ(text(c.body), c.expected);
    }
}

TEST(RequestBodies, ReportNoteIsCutTo500CodePointsOnAClusterBoundary) {
    // Each of these characters is one code point, so exactly 500 of the 600 remain.
    const QString long600 = QString(600, u'字');
    const auto note = MirtReportBody{MirtReportReason::harassment, long600}.toJson().value(u"note"_s).toString();
    EXPECT_EQ(note, QString(500, u'字'));

    // 498 letters and a 7-code-point family emoji: 505 in all; the emoji does not fit whole.
    const QString family = u"👨‍👩‍👧‍👦"_s;
    // Four people and three joiners make seven. The arithmetic below rests on this count, so the
    // test stops if the literal was altered, for example by an editor that drops the invisible
    // joiners.
    ASSERT_EQ(mirtCodePointCount(family), 7);
    const auto cut = MirtReportBody{MirtReportReason::other, QString(498, u'a') + family + u"b"_s}
                         .toJson()
                         .value(u"note"_s)
                         .toString();
    // Two code points of room are left after the 498 letters, but the emoji needs seven. The cut
    // ends before it, and the b behind it is not pulled forward to fill the gap.
    EXPECT_EQ(cut, QString(498, u'a'));
    EXPECT_EQ(mirtReportReasonLabel(MirtReportReason::harassment), u"騷擾或霸凌"_s);
}

TEST(RequestBodies, TakeRunes) {
    const QString family = u"👨‍👩‍👧‍👦"_s;
    const struct {
        QString text;
        // The limit in code points. The result may be shorter: for a letter plus the family emoji,
        // a limit of 7 leaves six places after the letter and returns just the letter, while 8
        // returns the whole text.
        qsizetype n;
        // Can be empty even for a positive limit: e with U+0301 is one visible character of two
        // code points, so a limit of 1 takes nothing.
        QString expected;
    } cases[] = {
        {u"abc"_s, 3, u"abc"_s},
        {u"abc"_s, 0, u""_s},
        {u"abc"_s, 2, u"ab"_s},
        {u"𝄞𝄞"_s, 1, u"𝄞"_s},  // code points, not UTF-16 units
        {u"a"_s + family, 7, u"a"_s},
        {u"a"_s + family, 8, u"a"_s + family},
        {u"e\u0301x"_s, 1, u""_s},  // a combining mark belongs to its letter
    };
    for (const auto& c : cases) EXPECT_EQ(mirtTakeRunes(c.text, c.n), c.expected) << c.text.toStdString();
}

}  // namespace
