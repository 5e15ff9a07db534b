/*
 * Checks which entries a message's menu holds, and in which order, with plain function calls and
 * no window or server. Small builders make a room and a message, inputs() joins them with the
 * viewer and a fixed time, and layout() turns the resulting groups into one string. A whole menu
 * can so be compared with one line of text. A fixture starts from these defaults and changes only
 * the property its case is about.
 */
#include "features/chats/conversation/menus/message_menu_entries.h"

#include <gtest/gtest.h>

#include <QtCore/QStringList>

using namespace Qt::StringLiterals;

namespace message_menu_test {
namespace {

constexpr qint64 kMe = 1;
constexpr qint64 kPeer = 2;
// Messages are dated back from this moment and it is also handed to the menu as now, so the age
// limits don't depend on the day the test runs.
const QDateTime kNow = QDateTime::fromString(u"2026-03-10T12:00:00Z"_s, Qt::ISODate);

MirtRoomView group(MirtMemberRole role = MirtMemberRole::member) {
    MirtRoomView room;
    room.id = 7;
    room.type = MirtRoomType::group;
    room.myRole = role;
    return room;
}

// Built on group(), so the id and the member role are the same and only the type and the peer
// differ.
MirtRoomView direct() {
    MirtRoomView room = group();
    room.type = MirtRoomType::direct;
    room.peerId = kPeer;
    return room;
}

// A sent text of the sender, created the given time before now.
ChatMessage sent(qint64 sender, qint64 ageMs = 60'000) {
    MirtMessageView m;
    m.id = u"m1"_s;
    m.roomId = 7;
    m.senderId = sender;
    m.senderName = sender == kMe ? u"我"_s : u"小王"_s;
    m.text = u"hello"_s;
    // The default age of 60'000 ms puts the message at one minute before noon, recent enough to be
    // edited and recalled.
    m.createdAt = kNow.addMSecs(-ageMs).toString(Qt::ISODateWithMs);
    return ChatMessage::fromServer(m);
}

// Starts from an own sent message and takes its id away, leaving only the client id. The missing
// id is also what keeps inputs() from adding the safety entries.
ChatMessage unsent(ChatSendStatus status, bool maybeDelivered = false) {
    ChatMessage message = sent(kMe);
    message.message.id.clear();
    message.message.clientMsgId = u"c1"_s;
    message.status = status;
    message.maybeDelivered = maybeDelivered;
    return message;
}

MirtMessageMenuInputs inputs(ChatMessage message, MirtRoomView room) {
    MirtMessageMenuInputs in;
    // The parameter is moved from here, so the condition for the safety entries below has to read
    // in.message.
    in.message = std::move(message);
    in.room = std::move(room);
    in.me = kMe;
    in.now = kNow;
    in.buzzEnabled = true;
    // The safety rules offer these on others' sent messages.
    if (!in.message.message.id.isEmpty() && in.message.message.senderId != kMe)
        in.safety = {{u"report"_s, u"檢舉"_s}, {u"block"_s, u"封鎖 小王"_s}};
    return in;
}

// The values in order, "|" between groups.
QString layout(const MirtMessageMenuInputs& in) {
    // A single group gives no "|", and no groups give an empty string, which is what the recalled
    // message expects.
    QStringList parts;
    for (const auto& group : mirtMessageMenuGroups(in)) {
        QStringList values;
        for (const auto& entry : group) values << entry.value;
        parts << values.join(u' ');
    }
    return parts.join(u" | "_s);
}

}  // namespace

TEST(MessageMenuEntries, EntriesPerFixture) {
    auto archivedRoom = group();
    archivedRoom.archivedAt = u"2026-03-01T00:00:00Z"_s;
    auto officialRoom = group();
    officialRoom.official = MirtRoomOfficial{};
    auto recalled = sent(kMe);
    recalled.message.recalledAt = u"2026-03-10T11:00:00Z"_s;
    // The sticker keeps the text "hello" from sent(), yet its menu has no copy entry: the kind
    // decides, not the text.
    auto sticker = sent(kPeer);
    sticker.message.kind = MirtMessageKind::sticker;
    // The text is kept beside the three images, so this menu has both copy and saveImages.
    auto withImages = sent(kPeer);
    withImages.message.files = {MirtFileRef{}, MirtFileRef{}, MirtFileRef{}};
    for (auto& file : withImages.message.files) file.kind = MirtFileKind::image;
    // An own message one minute old could otherwise be edited, so the lock alone takes edit away.
    // Recall and copy remain.
    auto locked = inputs(sent(kMe), direct());
    locked.locked = true;
    auto staffOnOthers = inputs(sent(kPeer), group());
    staffOnOthers.staff = true;
    auto selfRoom = direct();
    // With the viewer as the peer, the buzz entry goes and the rest stays as in any direct room.
    selfRoom.peerId = kMe;
    auto noBuzz = inputs(sent(kPeer), group());
    noBuzz.buzzEnabled = false;

    // Neighbouring cases mark the limits. At exactly 86'400'000 ms an own message has lost edit
    // and recall. An admin keeps recall on an own message even after a week, but gets none on
    // others' messages. A failed row that may have arrived can be retried but not discarded, and
    // in an archived room a plain failure can be discarded but not retried.
    const struct {
        const char* name;
        MirtMessageMenuInputs in;
        QString expected;
    } cases[] = {
        {"own sent", inputs(sent(kMe), group()),
         u"reactionRow | reply copy | pin todo assign claim buzz | edit recall"_s},
        {"others' sent", inputs(sent(kPeer), group()),
         u"reactionRow | reply mention copy | pin todo assign claim buzz | report block"_s},
        {"own failed", inputs(unsent(ChatSendStatus::failed), group()), u"retry discard | copy"_s},
        {"maybe delivered", inputs(unsent(ChatSendStatus::failed, true), group()), u"retry | copy"_s},
        {"sending", inputs(unsent(ChatSendStatus::sending), group()), u"copy"_s},
        {"recalled", inputs(recalled, group()), u""_s},
        {"archived", inputs(sent(kPeer), archivedRoom), u"copy | report block"_s},
        {"archived unsent", inputs(unsent(ChatSendStatus::failed), archivedRoom), u"discard | copy"_s},
        {"locked direct", locked, u"copy | recall"_s},
        {"official", inputs(sent(kPeer), officialRoom),
         u"reactionRow | copy | pin todo assign claim | report block"_s},
        {"own 24 h old", inputs(sent(kMe, 86'400'000), group()),
         u"reactionRow | reply copy | pin todo assign claim buzz"_s},
        {"admin, own of last week", inputs(sent(kMe, 7 * 86'400'000LL), group(MirtMemberRole::admin)),
         u"reactionRow | reply copy | pin todo assign claim buzz | recall"_s},
        {"admin, others'", inputs(sent(kPeer), group(MirtMemberRole::admin)),
         u"reactionRow | reply mention copy | pin todo assign claim buzz | report block"_s},
        {"sticker", inputs(sticker, group()),
         u"reactionRow | reply mention | pin todo assign claim buzz | report block"_s},
        {"direct, others'", inputs(sent(kPeer), direct()),
         u"reactionRow | reply copy | pin todo assign claim buzz | report block"_s},
        {"direct, own", inputs(sent(kMe), direct()),
         u"reactionRow | reply copy | pin todo assign claim buzz | edit recall"_s},
        {"direct with oneself", inputs(sent(kMe), selfRoom),
         u"reactionRow | reply copy | pin todo assign claim | edit recall"_s},
        {"images", inputs(withImages, group()),
         u"reactionRow | reply mention copy saveImages | pin todo assign claim buzz | report block"_s},
        {"staff", staffOnOthers,
         u"reactionRow | reply mention copy | pin todo assign claim buzz toTask | report block"_s},
        {"buzz off", noBuzz, u"reactionRow | reply mention copy | pin todo assign claim | report block"_s},
    };
    for (const auto& c : cases) EXPECT_EQ(layout(c.in), c.expected) << c.name;
}

TEST(MessageMenuEntries, LabelsFollowTheMessage) {
    auto in = inputs(sent(kPeer), group());
    in.message.message.files = {MirtFileRef{}};
    in.message.message.files.first().kind = MirtFileKind::image;
    in.pinned = true;
    in.message.message.todo = MirtTodoView{};
    QStringList labels;
    for (const auto& group : mirtMessageMenuGroups(in))
        for (const auto& entry : group) labels << entry.label;
    EXPECT_TRUE(labels.contains(u"@小王"_s));
    EXPECT_TRUE(labels.contains(u"下載照片"_s));
    EXPECT_TRUE(labels.contains(u"取消置頂"_s));
    EXPECT_TRUE(labels.contains(u"取消待辦"_s));

    // Nothing to offer: no groups at all, so no divider either.
    auto none = inputs(unsent(ChatSendStatus::sending), group());
    // Copy is the only entry of a message being sent, and it needs a text. The list itself is
    // checked because layout() would give the same empty string for a list holding one empty
    // group.
    none.message.message.text.clear();
    EXPECT_TRUE(mirtMessageMenuGroups(none).isEmpty());
}

}  // namespace message_menu_test
