// The buzz rules on the cases that matter: the alert's expiry, image and preview, silence, the
// blocked check, the remaining ring time, the target picker's filter, default selection,
// toggle-all and target ids, the pending reader and the notification payload.
#include "features/buzz/logic/mirt_buzz_alert.h"
#include "features/buzz/logic/mirt_buzz_platform.h"
#include "features/buzz/logic/mirt_buzz_target_rules.h"
#include "features/buzz/models/mirt_buzz_incoming.h"
#include "features/notifications/models/mirt_push_payload.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// A fixed time in UTC is passed to the rules as now, so no result depends on the machine's clock
// or zone.
const QDateTime kNow = QDateTime::fromString(u"2026-03-01T10:00:00.000Z"_s, Qt::ISODateWithMs);

// Takes the creation time as raw text, so a test can also pass something that is not a time.
MirtBuzzView buzzAt(const QString& createdAt) {
    MirtBuzzView b;
    b.id = 5;
    b.roomId = 10;
    b.messageId = u"77"_s;
    b.startedBy = 2;
    b.startedByName = u"Ben"_s;
    b.createdAt = createdAt;
    return b;
}

// The sender is 3 while the buzz is started by 2, so a test notices if the two are mixed up.
MirtMessageView textMessage(const QString& text) {
    MirtMessageView m;
    m.id = u"77"_s;
    m.roomId = 10;
    m.senderId = 3;
    m.text = text;
    return m;
}

// The avatar is set for groups as well, so its absence from a group's alert is the rule's doing.
// The mute ends in 2999, far beyond kNow.
MirtRoomView roomOf(MirtRoomType type, bool muted) {
    MirtRoomView r;
    r.id = 10;
    r.type = type;
    r.name = u"設計組"_s;
    r.avatar = u"https://img.test/r.png"_s;
    if (muted) r.mutedUntil = u"2999-01-01T00:00:00Z"_s;
    return r;
}

// The address serves as id and name too, which is enough to tell the files apart.
MirtFileRef file(MirtFileKind kind, const QString& url, std::optional<QString> thumb) {
    MirtFileRef f;
    f.id = url;
    f.kind = kind;
    f.name = url;
    f.url = url;
    f.thumbUrl = std::move(thumb);
    return f;
}

QString iso(const QDateTime& t) { return t.toString(Qt::ISODateWithMs); }

TEST(BuzzAlert, ExpiresThirtySecondsAfterTheEarlierOfCreationAndReceipt) {
    const struct {
        QString createdAt;
        // Created 10 s in the future, the receipt is earlier and the full 30'000 ms remain.
        // Created 12 s ago, 30'000 - 12'000 = 18'000 remain. A text that is no time falls back to
        // the receipt.
        qint64 expiresAfterReceiptMs;
    } cases[] = {{iso(kNow.addSecs(10)), 30'000}, {iso(kNow.addSecs(-12)), 18'000}, {u"not a time"_s, 30'000}};
    for (const auto& c : cases) {
        const auto a = mirtBuzzAlertOf(buzzAt(c.createdAt), textMessage(u"hi"_s), std::nullopt, kNow, std::nullopt);
        EXPECT_EQ(a.receivedAt.msecsTo(a.expiresAt()), c.expiresAfterReceiptMs) << c.createdAt.toStdString();
    }
    const auto unparsable = mirtBuzzAlertOf(buzzAt(u"x"_s), textMessage(u"hi"_s), std::nullopt, kNow, std::nullopt);
    EXPECT_EQ(unparsable.createdAt, unparsable.receivedAt);
}

TEST(BuzzAlert, TakesTheFirstImageOnlyAndNothingOfARecalledMessage) {
    auto m = textMessage(u""_s);
    // The document comes first to show that other kinds are passed over, and the first image's
    // thumbnail is preferred to its full picture.
    m.files = {file(MirtFileKind::file, u"https://f.test/a.pdf"_s, std::nullopt),
               file(MirtFileKind::image, u"https://f.test/b.png"_s, u"https://f.test/b-thumb.png"_s),
               file(MirtFileKind::image, u"https://f.test/c.png"_s, std::nullopt)};
    auto a = mirtBuzzAlertOf(buzzAt(iso(kNow)), m, std::nullopt, kNow, std::nullopt);
    EXPECT_EQ(a.imageUrl, u"https://f.test/b-thumb.png"_s);
    // Without a thumbnail the same image's own address is used; the search does not move on to the
    // next image.
    m.files[1].thumbUrl.reset();
    a = mirtBuzzAlertOf(buzzAt(iso(kNow)), m, std::nullopt, kNow, std::nullopt);
    EXPECT_EQ(a.imageUrl, u"https://f.test/b.png"_s);

    // This message has both text and images, so the empty preview and the missing picture come
    // from the recall alone. Who started the buzz and who wrote the message are still kept.
    auto recalled = textMessage(u"秘密"_s);
    recalled.files = m.files;
    recalled.recalledAt = iso(kNow);
    a = mirtBuzzAlertOf(buzzAt(iso(kNow)), recalled, std::nullopt, kNow, std::nullopt);
    EXPECT_EQ(a.preview, u""_s);
    EXPECT_FALSE(a.imageUrl);
    EXPECT_EQ(a.starterName, u"Ben"_s);
    EXPECT_EQ(a.startedBy, 2);
    EXPECT_EQ(a.senderId, 3);
}

TEST(BuzzAlert, NamesGroupsAndPicturesDirectRooms) {
    const auto group = mirtBuzzAlertOf(buzzAt(iso(kNow)), textMessage(u"hi"_s), roomOf(MirtRoomType::group, false),
                                       kNow, std::nullopt);
    EXPECT_TRUE(group.isGroup);
    // A group gives the alert its name but no picture, and a direct room the reverse. An unknown
    // room gives neither and counts as silent.
    EXPECT_EQ(group.roomName, u"設計組"_s);
    EXPECT_FALSE(group.avatar);
    const auto direct = mirtBuzzAlertOf(buzzAt(iso(kNow)), textMessage(u"hi"_s), roomOf(MirtRoomType::direct, false),
                                        kNow, std::nullopt);
    EXPECT_FALSE(direct.isGroup);
    EXPECT_EQ(direct.roomName, u""_s);
    EXPECT_EQ(direct.avatar, u"https://img.test/r.png"_s);
    const auto unknown = mirtBuzzAlertOf(buzzAt(iso(kNow)), textMessage(u"hi"_s), std::nullopt, kNow, std::nullopt);
    EXPECT_FALSE(unknown.isGroup);
    EXPECT_EQ(unknown.roomName, u""_s);
    EXPECT_TRUE(unknown.silent);
}

TEST(BuzzAlert, SilenceFollowsTheRoomAndTheSnapshot) {
    const struct {
        std::optional<MirtRoomView> room;
        // Says whether the room is direct when the room itself is not known. Only a clear yes lets
        // such an alert ring; no and no answer both keep it silent.
        std::optional<bool> snapshotDirect;
        bool silent;
    } cases[] = {
        {roomOf(MirtRoomType::direct, true), std::nullopt, false},
        {roomOf(MirtRoomType::direct, false), std::nullopt, false},
        {roomOf(MirtRoomType::group, true), std::nullopt, true},
        {roomOf(MirtRoomType::group, false), std::nullopt, false},
        {std::nullopt, std::nullopt, true},
        {std::nullopt, false, true},
        {std::nullopt, true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mirtBuzzSilent(c.room, kNow, c.snapshotDirect), c.silent)
            << (c.room ? int(c.room->type) : -1) << " muted " << (c.room && c.room->mutedUntil) << " snapshot "
            << (c.snapshotDirect ? int(*c.snapshotDirect) : -1);
    }
}

TEST(BuzzAlert, PreviewKeeps200CodePointsAndCuts201) {
    // This character takes two UTF-16 units, so the 200 code points below are 300 units long: 100
    // single ones and 100 pairs. A limit counted in units would cut the text too early.
    const QString astral = QString::fromUcs4(U"😀");
    QString two00;
    for (int i = 0; i < 200; ++i) two00 += i % 2 ? astral : u"字"_s;
    EXPECT_EQ(mirtBuzzPreview(two00), two00);
    const QString two01 = two00 + u"x"_s;
    const QString cut = mirtBuzzPreview(two01);
    EXPECT_TRUE(cut.endsWith(u"…"_s));
    // The cut result is 199 code points plus the ellipsis, 200 in all. The last kept position
    // would have been a pair, which is why the expected text is shortened by the pair's full size.
    EXPECT_EQ(cut.chopped(1), two00.chopped(astral.size()));  // 199 code points, the pair kept whole
    EXPECT_EQ(mirtBuzzPreview(u""_s), u""_s);
}

TEST(BuzzAlert, BlockedStarterOrSender) {
    const QSet<qint64> blocked{2};
    // One blocked id in either position is enough, and a missing id matches nobody.
    EXPECT_TRUE(mirtBuzzFromBlocked(blocked, 3, 2));
    EXPECT_TRUE(mirtBuzzFromBlocked(blocked, 2, std::nullopt));
    EXPECT_FALSE(mirtBuzzFromBlocked(blocked, 3, 4));
    EXPECT_FALSE(mirtBuzzFromBlocked(blocked, std::nullopt, std::nullopt));
}

TEST(BuzzAlert, RemainingRingTime) {
    const struct {
        // 5 s ago leaves 25'000 ms. 20 s ago leaves 10'000 and 29.9 s ago leaves 100, and both are
        // raised to 15'000. At 30 s nothing is left and the full 30'000 applies, as it does for a
        // time in the future or none at all.
        std::optional<qint64> createdAgoMs;
        qint64 remainingMs;
    } cases[] = {{5'000, 25'000}, {20'000, 15'000}, {29'900, 15'000}, {30'000, 30'000}, {-2'000, 30'000},
                 {std::nullopt, 30'000}};
    for (const auto& c : cases) {
        const auto created = c.createdAgoMs ? std::optional<QDateTime>(kNow.addMSecs(-*c.createdAgoMs)) : std::nullopt;
        EXPECT_EQ(mirtBuzzRemaining(kNow, created), c.remainingMs) << c.createdAgoMs.value_or(-1);
    }
}

TEST(BuzzAlert, StateShowsTheFirstAlertUnlessBusy) {
    MirtBuzzState s;
    EXPECT_FALSE(s.current());
    EXPECT_EQ(s.waiting(), 0);
    MirtBuzzAlert a;
    a.buzzId = 1;
    MirtBuzzAlert b;
    b.buzzId = 2;
    s.queue = {a, b};
    EXPECT_EQ(s.current()->buzzId, 1);
    // The first alert is not counted as waiting, so two in the queue give 1.
    EXPECT_EQ(s.waiting(), 1);
    s.busy = true;
    EXPECT_FALSE(s.current());
    // Busy hides the current alert but does not change the count, which still leaves out the first
    // entry.
    EXPECT_EQ(s.waiting(), 1);
}

QList<ChatMemberOption> members() {
    QList<ChatMemberOption> out;
    qint64 id = 1;
    for (const auto& name : {u"Alice"_s, u"Bob"_s, u"Sal"_s, u"Mei"_s}) {
        ChatMemberOption o;
        o.id = id++;
        o.name = name;
        // Every address contains "al", so a filter that also looked at addresses would return all
        // four members for that search.
        o.email = name.toLower() + u"@al.test"_s;
        out.append(o);
    }
    return out;
}

QList<qint64> idsOf(const QList<ChatMemberOption>& options) {
    QList<qint64> out;
    for (const auto& o : options) out.append(o.id);
    return out;
}

TEST(BuzzTargets, FilterMatchesNamesOnly) {
    // The search text is trimmed and compared without regard to case: " AL " finds Alice and Sal.
    // Blanks alone find everybody.
    EXPECT_EQ(idsOf(mirtBuzzFilterTargets(members(), u" AL "_s)), (QList<qint64>{1, 3}));
    EXPECT_EQ(idsOf(mirtBuzzFilterTargets(members(), u"  "_s)), (QList<qint64>{1, 2, 3, 4}));
    EXPECT_TRUE(mirtBuzzFilterTargets(members(), u"test"_s).isEmpty());  // e-mails are not searched
}

TEST(BuzzTargets, DefaultSelectionFromMentions) {
    const MirtMention all = MirtMentionAll{u"所有人"_s};
    const auto user = [](qint64 id) { return MirtMention(MirtMentionUser{id, u"x"_s}); };
    // A mention of everyone outweighs the single user beside it and gives no preset selection.
    EXPECT_EQ(mirtBuzzDefaultSelection({all, user(2)}, members(), 1), std::nullopt);
    // User 1 is the id passed as the third argument and is left out, and 99 is not a member. With
    // nobody left the answer is no value, not an empty set.
    EXPECT_EQ(mirtBuzzDefaultSelection({user(1), user(99)}, members(), 1), std::nullopt);
    EXPECT_EQ(mirtBuzzDefaultSelection({user(2), user(4)}, members(), 1), (QSet<qint64>{2, 4}));
    EXPECT_EQ(mirtBuzzDefaultSelection({}, members(), 1), std::nullopt);
}

TEST(BuzzTargets, ToggleAllWorksOnTheShownOptions) {
    const auto shown = mirtBuzzFilterTargets(members(), u"al"_s);  // Alice, Sal
    // Both shown members are already selected, so they are removed, while 4, which the filter
    // hides, stays. In the next check one is missing, so both are added. With nothing shown the
    // selection does not change.
    EXPECT_EQ(mirtBuzzToggleAll({1, 3, 4}, shown), (QSet<qint64>{4}));
    EXPECT_EQ(mirtBuzzToggleAll({4}, shown), (QSet<qint64>{1, 3, 4}));
    EXPECT_EQ(mirtBuzzToggleAll({4}, {}), (QSet<qint64>{4}));
}

TEST(BuzzTargets, TargetIdsAreNoneForEveryone) {
    // No value means everyone, and an empty list means nobody, so the two must not be confused.
    EXPECT_EQ(mirtBuzzTargetUserIds({1, 2, 3, 4}, members()), std::nullopt);
    EXPECT_EQ(mirtBuzzTargetUserIds({}, members()), QList<qint64>{});
    // The result follows the members' order, not the order of selection, and drops 99, who is not
    // a member.
    EXPECT_EQ(mirtBuzzTargetUserIds({3, 1, 99}, members()), (QList<qint64>{1, 3}));
    // With no members to compare against, the result is an empty list and not the value for
    // everyone.
    EXPECT_EQ(mirtBuzzTargetUserIds({1}, {}), QList<qint64>{});
}

TEST(BuzzPending, ReaderSkipsWhatDoesNotRead) {
    const auto valid = QJsonObject{
        {u"buzz"_s, QJsonObject{{u"id"_s, 5}, {u"roomId"_s, 10}, {u"messageId"_s, u"77"_s}, {u"startedBy"_s, 2},
                                {u"createdAt"_s, iso(kNow)}}},
        {u"message"_s, QJsonObject{{u"id"_s, u"77"_s}, {u"roomId"_s, 10}, {u"kind"_s, u"text"_s},
                                   {u"text"_s, u"hi"_s}, {u"createdAt"_s, iso(kNow)}}}};
    // One good entry stands beside a number and an entry with an empty buzz and no message. The
    // bad ones are skipped one by one and do not spoil the list.
    const auto list = mirtBuzzIncomingListFromJson(
        QJsonObject{{u"buzzes"_s, QJsonArray{valid, 5, QJsonObject{{u"buzz"_s, QJsonObject{}}}}}});
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].buzz.id, 5);
    // The list must be an array under its key: an object in its place, or a bare array at the top,
    // reads as nothing pending.
    EXPECT_TRUE(mirtBuzzIncomingListFromJson(QJsonObject{{u"buzzes"_s, QJsonObject{}}}).isEmpty());
    EXPECT_TRUE(mirtBuzzIncomingListFromJson(QJsonArray{valid}).isEmpty());
}

TEST(BuzzPlatform, TheNotificationCarriesTheAlertButNoImage) {
    auto m = textMessage(u"開會了"_s);
    // The message has a picture, so its absence from the payload below is the rule and not a lack
    // of data.
    m.files = {file(MirtFileKind::image, u"https://f.test/b.png"_s, std::nullopt)};
    const auto a = mirtBuzzAlertOf(buzzAt(iso(kNow)), m, roomOf(MirtRoomType::group, false), kNow, std::nullopt);
    const auto p = mirtBuzzPayloadOf(a);
    EXPECT_EQ(p.type, u"buzz"_s);
    EXPECT_EQ(p.buzzId, 5);
    EXPECT_EQ(p.roomId, 10);
    EXPECT_EQ(p.messageId, u"77"_s);
    // The name shown is that of the person who started the buzz, while senderId still points to
    // the message's author, here 3.
    EXPECT_EQ(p.senderName, u"Ben"_s);
    EXPECT_EQ(p.roomName, u"設計組"_s);
    EXPECT_EQ(p.text, u"開會了"_s);
    EXPECT_EQ(p.startedBy, 2);
    EXPECT_EQ(p.senderId, 3);
    EXPECT_EQ(p.count, 1);
    EXPECT_FALSE(p.imageUrl);
    EXPECT_TRUE(p.title.isEmpty() && p.body.isEmpty());
}

}  // namespace
