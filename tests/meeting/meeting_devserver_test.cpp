// The meetings REST client against the devserver: create, list, get, info, update and cancel,
// the calendar file, joins with their rules and texts, and end.
#include "core/network/api_client.h"
#include "devserver/dev_server.h"
#include "features/meeting/data/mirt_meeting_api.h"
#include "features/meeting/logic/mirt_meet_stage.h"
#include "features/meeting/logic/mirt_meeting_texts.h"
#include "features/meeting/models/mirt_meeting_code.h"
#include "support/await.h"
#include "support/fake_clock.h"

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Two 32-digit keys stand for two devices. The join test sends both for one account to get two
// identities, and then searches the answer for the first one to show that the raw key isn't given
// back.
const QString kDeviceA = u"0123456789abcdef0123456789abcdef"_s;
const QString kDeviceB = u"fedcba9876543210fedcba9876543210"_s;

// Reads the claims out of a JWT by decoding the middle of its three dot-separated parts, which is
// base64url JSON. The signature isn't verified. A string without exactly three parts gives an
// empty object, so a later claim lookup yields an empty text and the comparison fails instead of
// crashing.
QJsonObject meetTokenClaims(const QString& token) {
    const auto parts = token.split(u'.');
    if (parts.size() != 3) return {};
    return QJsonDocument::fromJson(QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding)).object();
}

// Runs each test against a real DevServer seeded with the team file. The server and the clients
// share one fake clock, so a test passes a time limit by advancing the clock, not by waiting.
class MeetingDevServerTest : public ::testing::Test {
protected:
    // Replaces any server already running. apiFor reads the base URL and the control token at the
    // moment it is called, so clients must be made after the last start; one made earlier would
    // still point at the old server.
    void start(const QString& seed) {
        DevServerOptions options;
        options.seedPath = seed;
        options.clock = &clock;
        server = std::make_unique<DevServer>(options);
        server->start();
    }
    void SetUp() override { start(QStringLiteral(VELKIN_DEVSERVER_TEAM)); }

    // Signs the user in through the devserver's session endpoint and puts the returned token into
    // the client's default headers, so later calls go out as that user. An empty name skips the
    // sign-in and gives a client without an Authorization header, which is how the tests play a
    // signed-out visitor.
    std::unique_ptr<MirtMeetingApi> apiFor(const QString& user) {
        ApiClientSettings settings{server->baseUrl()};
        if (!user.isEmpty()) {
            // A throwaway client makes the control call, and the dev token is set only in that one
            // request's options. The client handed to the test therefore carries the user's bearer
            // token but not the control token.
            ApiClient control(ApiClientSettings{server->baseUrl()}, clock);
            ApiOptions dev;
            dev.headers.set(u"x-dev-token"_s, server->controlToken());
            const auto answer =
                await(control.post(u"/_dev/sessions"_s, QJsonValue(QJsonObject{{u"user"_s, user}}), dev));
            settings.defaultHeaders.set(u"Authorization"_s, u"Bearer "_s + answer.data[u"data"_s][u"token"_s].toString());
        }
        // The fixture keeps its own reference, so the client lives until the test is torn down
        // even if the returned api goes first.
        clients.push_back(std::make_shared<ApiClient>(settings, clock));
        return std::make_unique<MirtMeetingApi>(clients.back());
    }

    // Runs the task to its end, drops its value and turns whatever it throws into the text shown
    // to the user. Success returns a marker that matches none of the expected texts, so a call
    // that should have been refused fails the comparison. It serves get and update as well as
    // join.
    template <class T>
    QString joinErrorOf(QCoro::Task<T> task) {
        try {
            await(std::move(task));
        } catch (...) {
            return mirtMeetJoinErrorText(std::current_exception());
        }
        return u"<no failure>"_s;
    }

    // Declared first so that it is destroyed last: the server options hold a pointer to it and the
    // clients are built on it.
    FakeClock clock;
    std::unique_ptr<DevServer> server;
    std::vector<std::shared_ptr<ApiClient>> clients;
};

// Builds a complete body for a members-only meeting with a passcode and no lobby. The has flags
// mark a field as sent even when its value is empty, so passing no room says "no room" outright
// instead of leaving the field out.
MirtMeetingBody newMeeting(const QString& title, std::optional<qint64> room) {
    MirtMeetingBody body;
    body.title = title;
    body.roomId = room;
    body.hasRoomId = true;
    body.scheduledAt = QDateTime::fromString(u"2026-01-02T01:00:00Z"_s, Qt::ISODate);
    body.hasScheduledAt = true;
    body.durationMin = 30;
    body.hasDurationMin = true;
    body.allowGuest = false;
    body.lobby = false;
    body.passcode = u"123456"_s;
    return body;
}

// The body names no invited people, only room 10. That is enough for Ben to list and open the
// meeting, while Dan gets an empty list and a refusal.
TEST_F(MeetingDevServerTest, StaffCreateAndTheInvitedSeeIt) {
    auto ana = apiFor(u"ana"_s);
    auto ben = apiFor(u"ben"_s);
    auto dan = apiFor(u"dan"_s);
    auto cleo = apiFor(u"cleo"_s);
    auto nobody = apiFor(QString());

    const auto created = await(ana->create(newMeeting(u"週會"_s, 10)));
    EXPECT_TRUE(mirtIsMeetingCode(created.code));
    EXPECT_EQ(created.title, u"週會"_s);
    EXPECT_EQ(created.roomId, 10);
    EXPECT_EQ(created.hostName, u"安娜"_s);
    // The start was given without milliseconds and comes back as UTC text with them, so callers
    // that compare texts must expect the longer form.
    EXPECT_EQ(created.scheduledAt, u"2026-01-02T01:00:00.000Z"_s);
    EXPECT_EQ(created.durationMin, 30);
    EXPECT_EQ(created.status, MirtMeetingStatus::scheduled);
    EXPECT_TRUE(created.hasPasscode);
    EXPECT_TRUE(created.joinable);
    EXPECT_TRUE(created.url.endsWith(u"/meet/"_s + created.code));
    const QString code = created.code;

    EXPECT_EQ(await(ben->list()).size(), 1);
    EXPECT_TRUE(await(dan->list()).isEmpty());
    // Compares the whole view, so nothing in it may differ between the host and an invited member.
    // What depends on the caller, such as isHost and invited, is checked on info below.
    EXPECT_EQ(await(ben->get(code)), created);
    EXPECT_EQ(joinErrorOf(dan->get(code)), u"無法加入此會議"_s);  // 403
    // The code is well formed, ten lower-case letters or digits, so the refusal is about a meeting
    // that doesn't exist and not about the format.
    EXPECT_EQ(joinErrorOf(ana->get(u"zzzzz99999"_s)), u"找不到這場會議"_s);

    // info answers a signed-out caller too, with the title but with invited and isHost false.
    const auto outside = await(nobody->info(code));
    EXPECT_EQ(outside.title, u"週會"_s);
    EXPECT_FALSE(outside.invited);
    EXPECT_FALSE(outside.isHost);
    EXPECT_FALSE(outside.hasCurrentTitle);
    const auto mine = await(ana->info(code));
    EXPECT_TRUE(mine.isHost);
    EXPECT_TRUE(mine.invited);

    // A guest account may not create; a room the host is not in cannot be bound.
    EXPECT_THROW(await(cleo->create(newMeeting(u"x"_s, std::nullopt))), ApiError);
    EXPECT_THROW(await(ana->create(newMeeting(u"x"_s, 30))), ApiError);
    MirtMeetingBody tooLong = newMeeting(QString(101, u'字'), std::nullopt);
    EXPECT_THROW(await(ana->create(tooLong)), ApiError);
}

TEST_F(MeetingDevServerTest, UpdateCancelAndTheCalendarFile) {
    auto ana = apiFor(u"ana"_s);
    auto ben = apiFor(u"ben"_s);
    const QString code = await(ana->create(newMeeting(u"週會"_s, 10))).code;

    // Starts from a blank body, so this is a partial update: set fields change, flagged empty ones
    // are cleared and the others keep their values. The start time is left unflagged to prove the
    // last case.
    MirtMeetingBody edit;
    edit.title = u"改期的週會"_s;
    // An empty length with its flag set clears it, taking the 30 minutes from creation to none.
    edit.durationMin.reset();
    edit.hasDurationMin = true;
    edit.hasRoomId = true;  // unbinds the room
    edit.passcode = QString(u""_s);
    const auto updated = await(ana->update(code, edit));
    EXPECT_EQ(updated.title, u"改期的週會"_s);
    EXPECT_EQ(updated.durationMin, std::nullopt);
    EXPECT_EQ(updated.roomId, std::nullopt);
    EXPECT_FALSE(updated.hasPasscode);
    EXPECT_EQ(updated.scheduledAt, u"2026-01-02T01:00:00.000Z"_s);  // not sent, kept
    EXPECT_THROW(await(ben->update(code, edit)), ApiError);         // only the host

    QTemporaryDir dir;
    // Nothing here creates the mirt-ics folder, so the download has to make it. The returned path
    // is built from that folder and the meeting code.
    const QString ics = await(ana->downloadIcs(code, dir.filePath(u"mirt-ics"_s)));
    EXPECT_EQ(ics, dir.filePath(u"mirt-ics/meeting-"_s + code + u".ics"_s));
    QFile file(ics);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // The line checks include the CR LF endings, which the iCalendar format requires.
    EXPECT_TRUE(text.startsWith(u"BEGIN:VCALENDAR\r\n"_s));
    EXPECT_TRUE(text.contains(u"SUMMARY:改期的週會\r\n"_s));
    // The kept start 2026-01-02T01:00:00Z becomes 20260102T010000Z, next to the edited title, so
    // the file reflects the meeting after the update.
    EXPECT_TRUE(text.contains(u"DTSTART:20260102T010000Z\r\n"_s));

    // Cancelling has no call of its own; it is an update with a special body. Afterwards even the
    // host can neither join nor edit, and both refusals give the same text.
    const auto cancelled = await(ana->update(code, MirtMeetingBody::cancelBody()));
    EXPECT_EQ(cancelled.status, MirtMeetingStatus::cancelled);
    EXPECT_FALSE(cancelled.joinable);
    EXPECT_EQ(joinErrorOf(ana->join(code, QString(), QString())), u"會議已取消或已超過可加入的期限"_s);
    EXPECT_EQ(joinErrorOf(ana->update(code, edit)), u"會議已取消或已超過可加入的期限"_s);
}

// One meeting is carried through all the steps, so their order matters: guests are let in, the
// passcode locks, members join, the lobby goes on and the host ends it. The live count near the
// end depends on every successful join before it.
TEST_F(MeetingDevServerTest, JoinRulesAndTheirTexts) {
    auto ana = apiFor(u"ana"_s);
    auto ben = apiFor(u"ben"_s);
    auto dan = apiFor(u"dan"_s);
    auto nobody = apiFor(QString());
    const QString code = await(ana->create(newMeeting(u"週會"_s, 10))).code;

    // Members only: nobody else, signed in or not.
    EXPECT_EQ(joinErrorOf(dan->join(code, kDeviceA, u"123456"_s)), u"此會議只開放受邀成員加入"_s);
    // The passcode is the right one, so the refusal comes from the members-only rule and not from
    // the passcode check.
    EXPECT_EQ(joinErrorOf(nobody->join(code, QString(), u"123456"_s)), u"此會議只開放受邀成員加入"_s);

    MirtMeetingBody open;
    open.allowGuest = true;
    // Only allowGuest is sent. The passcode from creation stays in force, and the tries below rely
    // on that.
    await(ana->update(code, open));
    // The passcode holds back the uninvited; five wrong tries lock it for ten minutes.
    EXPECT_EQ(joinErrorOf(dan->join(code, kDeviceA, QString())), u"會議密碼錯誤，請重新輸入"_s);
    // The try without a passcode above was the first miss; these four make five. The sixth try is
    // refused although its passcode is right, which shows that the lock is checked before the
    // passcode can help.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(joinErrorOf(dan->join(code, kDeviceA, u"654321"_s)), u"會議密碼錯誤，請重新輸入"_s);
    }
    EXPECT_EQ(joinErrorOf(dan->join(code, kDeviceA, u"123456"_s)), u"密碼錯誤次數過多，請稍後再試"_s);
    // 10 * 60'000 is 600'000 ms, the full ten minutes. The server reads this same clock, so the
    // lock ends without any waiting.
    clock.advance(10 * 60'000);
    const auto danIn = await(dan->join(code, kDeviceA, u"123456"_s));
    EXPECT_EQ(mirtMeetUserIdOf(danIn.identity), 4);
    EXPECT_FALSE(danIn.isHost);
    EXPECT_FALSE(danIn.meeting.invited);
    // Dan's is the first join to succeed, and it turns the scheduled meeting live although the
    // host hasn't come yet.
    EXPECT_EQ(danIn.meeting.status, MirtMeetingStatus::live);

    // The invited need no passcode; each device gets an identity of its own, never its key.
    const auto benA = await(ben->join(code, kDeviceA, QString()));
    // The same device joining again gets the same identity, so a reconnect doesn't count as one
    // more person. Ben joins three times here but adds only two to the live count below.
    const auto benAgain = await(ben->join(code, kDeviceA, QString()));
    const auto benB = await(ben->join(code, kDeviceB, QString()));
    EXPECT_EQ(mirtMeetUserIdOf(benA.identity), 2);
    // The plain form belongs to a join without a device key, as the host's u:1 below. With a key
    // the identity must differ from it, yet still lead back to user 2.
    EXPECT_NE(benA.identity, u"u:2"_s);
    EXPECT_EQ(benA.identity, benAgain.identity);
    EXPECT_NE(benA.identity, benB.identity);
    EXPECT_TRUE(mirtMeetSamePerson(benA.identity, benB.identity));
    EXPECT_FALSE(benA.url.isEmpty());
    EXPECT_FALSE(benA.token.contains(kDeviceA));
    const QJsonObject claims = meetTokenClaims(benA.token);
    EXPECT_EQ(claims.value(u"sub"_s).toString(), benA.identity);
    EXPECT_EQ(claims.value(u"room"_s).toString(), u"meeting-"_s + code);
    // The metadata claim is itself a JSON text inside the JSON claims, so it has to be parsed a
    // second time.
    EXPECT_EQ(QJsonDocument::fromJson(claims.value(u"metadata"_s).toString().toUtf8()).object().value(u"host"_s),
              QJsonValue(false));
    // The token text is base64, where a key inside the claims wouldn't show up as plain text. The
    // decoded claims are therefore searched as well.
    EXPECT_FALSE(QString::fromUtf8(QJsonDocument(claims).toJson()).contains(kDeviceA));

    // The host needs neither a passcode nor a device key.
    const auto host = await(ana->join(code, QString(), QString()));
    EXPECT_TRUE(host.isHost);
    EXPECT_EQ(host.identity, u"u:1"_s);
    EXPECT_EQ(QJsonDocument::fromJson(meetTokenClaims(host.token).value(u"metadata"_s).toString().toUtf8())
                  .object()
                  .value(u"host"_s),
              QJsonValue(true));
    EXPECT_TRUE(host.url.endsWith(u"/meeting-"_s + code));

    // With the lobby on, a guest waits there under an opaque identity.
    MirtMeetingBody lobby;
    // Only the lobby changes. Guests stay allowed and the passcode stays set, so the visitor below
    // still has to send it.
    lobby.lobby = true;
    await(ana->update(code, lobby));
    const auto guest = await(nobody->join(code, QString(), u"123456"_s));
    EXPECT_TRUE(guest.inLobby);
    // A guest has no account, so no user id can be read from the identity, though it must not be
    // empty.
    EXPECT_EQ(mirtMeetUserIdOf(guest.identity), std::nullopt);
    EXPECT_FALSE(guest.identity.isEmpty());
    EXPECT_EQ(meetTokenClaims(guest.token).value(u"name"_s).toString(), u"訪客"_s);
    // The guest waiting in the lobby isn't counted.
    EXPECT_EQ(await(ana->get(code)).liveCount, 4);  // dan, ben's two devices, ana

    // Only the host ends it; an ended meeting without a length stays joinable for a while.
    EXPECT_THROW(await(ben->end(code)), ApiError);
    await(ana->end(code));
    const auto ended = await(ana->get(code));
    EXPECT_EQ(ended.status, MirtMeetingStatus::ended);
    EXPECT_TRUE(ended.endedAt);
    // This is the planned length; ending the meeting doesn't rewrite it to the time that really
    // passed.
    EXPECT_EQ(ended.durationMin, 30);
    EXPECT_EQ(ended.liveCount, 0);
    EXPECT_EQ(joinErrorOf(nobody->join(u"zzzzz99999"_s, QString(), QString())), u"找不到這場會議"_s);
}

TEST_F(MeetingDevServerTest, TheDemoTeamHasMeetingsOfEveryStatusAndKind) {
    // SetUp has already started the team server. This replaces it, and must come before the client
    // is made.
    start(QStringLiteral(VELKIN_DEVSERVER_DEMO));
    auto mei = apiFor(u"mei"_s);
    const auto list = await(mei->list());
    QSet<MirtMeetingStatus> statuses;
    for (const auto& m : list) statuses.insert(m.status);
    // Comparing sets ignores how many meetings share a status. It fails if one of the four is
    // missing, and also if an unknown one turns up.
    EXPECT_EQ(statuses, (QSet<MirtMeetingStatus>{MirtMeetingStatus::scheduled, MirtMeetingStatus::live,
                                                 MirtMeetingStatus::ended, MirtMeetingStatus::cancelled}));
    const auto room = await(mei->info(u"bigroom007"_s));
    EXPECT_EQ(room.kind, MirtMeetingKind::room);
    EXPECT_EQ(room.currentTitle, u"週報討論"_s);
    const auto standup = await(mei->get(u"standup003"_s));
    EXPECT_EQ(standup.status, MirtMeetingStatus::ended);
    // Standup can be joined although it has ended, while kickoff cannot. Callers have to read
    // joinable and not work it out from the status alone.
    EXPECT_TRUE(standup.joinable);
    EXPECT_FALSE(await(mei->get(u"kickoff004"_s)).joinable);
    EXPECT_TRUE(await(mei->info(u"partner006"_s)).hasPasscode);
}

// Each case breaks one field of a seed that is otherwise valid, and the server must refuse to
// start. The unbroken seed at the end proves that the refusals come from the changed field and not
// from the base.
TEST(MeetingDevServerSeed, MeetingsThatDoNotHoldTogetherAreRefused) {
    // Both users are members of the room, so Cleo as host is refused for being a guest account and
    // not for being outside the room.
    const auto seedWith = [](const QJsonObject& meeting) {
        const QJsonObject seed{
            {u"users"_s, QJsonArray{QJsonObject{{u"handle"_s, u"ana"_s}, {u"name"_s, u"Ana"_s}, {u"email"_s, u"a@t.test"_s}},
                                    QJsonObject{{u"handle"_s, u"cleo"_s}, {u"name"_s, u"Cleo"_s},
                                                {u"email"_s, u"c@t.test"_s}, {u"access"_s, u"guest"_s}}}},
            {u"rooms"_s, QJsonArray{QJsonObject{{u"type"_s, u"group"_s}, {u"name"_s, u"Team"_s},
                                                {u"members"_s, QJsonArray{u"ana"_s, u"cleo"_s}}}}},
            {u"meetings"_s, QJsonArray{meeting}}};
        return QJsonDocument(seed).toJson();
    };
    // insert replaces a key that is already there, so an extra pair overrides the default and an
    // empty list leaves the valid meeting as it is.
    const auto meeting = [](std::initializer_list<std::pair<QString, QJsonValue>> extra) {
        QJsonObject m{{u"code"_s, u"abcde12345"_s}, {u"title"_s, u"週會"_s}, {u"host"_s, u"ana"_s}, {u"room"_s, u"Team"_s}};
        for (const auto& [key, value] : extra) m.insert(key, value);
        return m;
    };
    const std::pair<QJsonObject, QString> cases[] = {
        {meeting({{u"code"_s, u"ABCDE12345"_s}}), u"ten lower-case letters or digits"_s},
        {meeting({{u"host"_s, u"cleo"_s}}), u"staff member"_s},
        {meeting({{u"room"_s, u"Other"_s}}), u"no group room is named"_s},
        {meeting({{u"status"_s, u"paused"_s}}), u"status is"_s},
        {meeting({{u"kind"_s, u"webinar"_s}}), u"kind is"_s},
        {meeting({{u"passcode"_s, u"123"_s}}), u"6 to 20"_s},
    };
    for (const auto& [m, reason] : cases) {
        DevServerOptions options;
        options.seedJson = seedWith(m);
        // Built outside the try block: the refusal is expected from start, and an exception from
        // the constructor would fail the test.
        DevServer server(options);
        try {
            server.start();
            ADD_FAILURE() << "taken: " << reason.toStdString();
        } catch (const std::exception& e) {
            const QString what = QString::fromUtf8(e.what());
            // The message must name the place in the seed as well as the reason, so that whoever
            // edits a seed file can find the entry.
            EXPECT_TRUE(what.contains(u"meetings[0]"_s) && what.contains(reason)) << e.what();
        }
    }
    DevServerOptions good;
    good.seedJson = seedWith(meeting({}));
    DevServer server(good);
    EXPECT_NO_THROW(server.start());
}

}  // namespace
