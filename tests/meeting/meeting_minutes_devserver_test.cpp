// Recordings and minutes through the meeting REST client against the devserver (demo seed, on a
// FakeClock): lists, details, rights, re-processing with its cool-down, audio with its retention,
// minutes per session, next session, merge, split, rename and the Markdown export.
#include "core/network/api_client.h"
#include "core/network/api_error.h"
#include "devserver/dev_server.h"
#include "features/meeting/data/mirt_meeting_api.h"
#include "features/meeting/logic/mirt_rec_texts.h"
#include "support/await.h"
#include "support/fake_clock.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Runs the meeting client against a DevServer that is started for each test from the demo seed, so
// one assertion covers the request, the server's rule and the reading of the reply. A test gets
// one MirtMeetingApi per user from apiFor, awaits its tasks, and turns a failure into a status or
// a user text through failureOf. The server and the clients share the fixture's FakeClock, and
// tests move processing and cool-downs forward with clock.advance instead of waiting. GoogleTest
// builds a new fixture for each test, so steps depend on each other only within one test.
class MeetingMinutesDevServerTest : public ::testing::Test {
protected:
    // The server gets the clock's address and so follows the fixture's own clock. apiFor takes the
    // base URL and the control token from the server started here.
    void SetUp() override {
        DevServerOptions options;
        options.seedPath = QStringLiteral(VELKIN_DEVSERVER_DEMO);
        options.clock = &clock;
        server = std::make_unique<DevServer>(options);
        server->start();
    }

    // Signs a user in by name alone: a short-lived control client posts to the dev sessions
    // endpoint with the control token, and the token in the reply becomes the default
    // Authorization header of a second client. Each call makes a separate client, so a host and a
    // member can act in turn within one test.
    std::shared_ptr<MirtMeetingApi> apiFor(const QString& user) {
        ApiClient control(ApiClientSettings{server->baseUrl()}, clock);
        ApiOptions dev;
        dev.headers.set(u"x-dev-token"_s, server->controlToken());
        // The outer data is the decoded body, the inner one a member of it. A reply without a
        // token reads as an empty string further down, not as an error.
        const auto answer = await(control.post(u"/_dev/sessions"_s, QJsonValue(QJsonObject{{u"user"_s, user}}), dev));
        ApiClientSettings settings{server->baseUrl()};
        settings.defaultHeaders.set(u"Authorization"_s, u"Bearer "_s + answer.data[u"data"_s][u"token"_s].toString());
        // The fixture holds a share too, so a client lives until teardown even when the test's api
        // pointer goes first.
        clients.push_back(std::make_shared<ApiClient>(settings, clock));
        return std::make_shared<MirtMeetingApi>(clients.back());
    }

    // Runs the task to its end and returns what it threw, or a null pointer when it succeeded. The
    // result is dropped, so one helper serves tasks of different types, and the exception stays
    // whole for the text functions, which take an exception_ptr.
    template <class T>
    std::exception_ptr failureOf(QCoro::Task<T> task) {
        try {
            await(std::move(task));
        } catch (...) {
            return std::current_exception();
        }
        return {};
    }
    // Gives the HTTP status of an ApiError, -1 for an ApiError without one, and 0 for no failure
    // or another exception type. A call that wrongly succeeds thus compares as 0 against the
    // expected 403 and fails the test.
    static int statusOf(const std::exception_ptr& error) {
        try {
            // Rethrowing a null exception_ptr is undefined, so success skips this and falls
            // through to the 0.
            if (error) std::rethrow_exception(error);
        } catch (const ApiError& e) {
            return e.statusCode().value_or(-1);
        } catch (...) {
        }
        return 0;
    }

    // A new meeting of mei's in the product room, made live by her join.
    QString liveMeeting(MirtMeetingApi& mei) {
        const auto kickoff = await(mei.get(u"kickoff004"_s));
        MirtMeetingBody body;
        body.title = u"臨時討論"_s;
        body.roomId = kickoff.roomId;
        // The room id is sent only when this flag is set; the value alone is left out of the body.
        body.hasRoomId = true;
        const QString code = await(mei.create(body)).code;
        await(mei.join(code, {}, {}));
        return code;
    }

    // Points into the caller's list, or is null when no topic matches, so the list has to outlive
    // the pointer. With a temporary list, callers copy the record in the same statement.
    static const MirtMeetingRecView* byTopic(const QList<MirtMeetingRecView>& list, const QString& topic) {
        for (const auto& r : list) {
            if (r.topic == topic) return &r;
        }
        return nullptr;
    }

    // Declared first and therefore destroyed last: the server and the clients were given this
    // clock and go before it.
    FakeClock clock;
    std::unique_ptr<DevServer> server;
    std::vector<std::shared_ptr<ApiClient>> clients;
};

TEST_F(MeetingMinutesDevServerTest, RecordingsListDetailsAndRights) {
    auto chihao = apiFor(u"chihao"_s);
    const auto list = await(chihao->recordings(u"kickoff004"_s));
    // Stops the test on a wrong size, since first() and last() need a list that is not empty.
    ASSERT_EQ(list.size(), 3);
    EXPECT_GT(list.first().id, list.last().id);  // newest first
    const auto* done = byTopic(list, u"範圍與分工"_s);
    const auto* failed = byTopic(list, u"時程討論"_s);
    const auto* expired = byTopic(list, u"上週錄音"_s);
    ASSERT_TRUE(done && failed && expired);
    EXPECT_EQ(done->status, MirtMeetingRecStatus::done);
    EXPECT_EQ(done->transcript, std::nullopt);  // the list is partial
    EXPECT_EQ(done->segmentCount, 5);
    EXPECT_TRUE(done->hasAudio);
    EXPECT_EQ(done->startedByName, u"陳美玲"_s);
    EXPECT_EQ(done->durationSec, 1380);
    EXPECT_EQ(failed->status, MirtMeetingRecStatus::failed);
    EXPECT_TRUE(failed->retryable);
    // Absent is not zero: a finished recording without speech reports 0 segments, while this
    // failed one has no count at all.
    EXPECT_EQ(failed->segmentCount, std::nullopt);
    EXPECT_FALSE(expired->hasAudio);

    // The single-record call brings the transcript and summary that the list leaves out. The equal
    // updatedAt shows that both replies describe the same state of the recording.
    const auto detail = await(chihao->recording(u"kickoff004"_s, done->id));
    ASSERT_TRUE(detail.transcript.has_value());
    EXPECT_EQ(detail.transcript->size(), 5);
    EXPECT_EQ(detail.transcript->at(1).start, 14.5);
    EXPECT_EQ(detail.transcript->at(1).speaker, u"林志豪"_s);
    ASSERT_TRUE(detail.summary.has_value());
    EXPECT_EQ(detail.summary->todos.first().assignee, u"張雅婷"_s);
    EXPECT_EQ(detail.updatedAt, done->updatedAt);

    auto emily = apiFor(u"emily"_s);  // not in the meeting's room
    EXPECT_EQ(mirtRecLoadErrorText(failureOf(emily->recordings(u"kickoff004"_s))),
              u"你不是這場會議的主持人或聊天室成員，無法查看錄音"_s);
    EXPECT_EQ(mirtRecLoadErrorText(failureOf(chihao->recordings(u"zzzzzzzzzz"_s))), u"找不到這場會議"_s);
    EXPECT_EQ(statusOf(failureOf(chihao->recording(u"standup003"_s, done->id))), 404);  // another meeting's
}

// Takes the seeded failed recording through processing to done. The order counts: chihao's refused
// try comes first and leaves the recording retryable for mei, whose own retry then changes its
// state for the calls that follow.
TEST_F(MeetingMinutesDevServerTest, RetryIsTheHostsAndCoolsDown) {
    auto mei = apiFor(u"mei"_s);
    auto chihao = apiFor(u"chihao"_s);
    // Copied out at once, because the list is a temporary that ends with this statement. The copy
    // also keeps the old updatedAt for the comparison below.
    const auto failed = *byTopic(await(mei->recordings(u"kickoff004"_s)), u"時程討論"_s);
    EXPECT_EQ(mirtRecRetryErrorText(failureOf(chihao->retry(u"kickoff004"_s, failed.id))), u"只有主持人可以重試"_s);

    const auto retried = await(mei->retry(u"kickoff004"_s, failed.id));
    EXPECT_EQ(retried.status, MirtMeetingRecStatus::processing);
    EXPECT_EQ(retried.retryCount, 1);
    EXPECT_TRUE(retried.retryAfter.has_value());
    // The recording is processing now, so the refusal is about its state (the text for 409) and
    // not about the cool-down, although retryAfter is already set.
    EXPECT_EQ(mirtRecRetryErrorText(failureOf(mei->retry(u"kickoff004"_s, failed.id))), u"這筆錄音目前無法重試"_s);
    clock.advance(2000);
    const auto after = await(mei->recording(u"kickoff004"_s, failed.id));
    EXPECT_EQ(after.status, MirtMeetingRecStatus::done);
    EXPECT_EQ(after.segmentCount, 2);
    EXPECT_NE(after.updatedAt, failed.updatedAt);

    // chihao's failed stand-up recording is still cooling down: the reply names the wait.
    auto standupHost = chihao;
    const auto cooling = *byTopic(await(standupHost->recordings(u"standup003"_s)), u"補充討論"_s);
    // Measured from the fake clock, which the server uses too. Minutes are rounded up, so a wait
    // of more than 7 and up to 8 minutes reads as 8.
    const auto wait = mirtRecRetryWait(cooling.retryAfter, QDateTime::fromMSecsSinceEpoch(clock.nowMs()));
    ASSERT_TRUE(wait.has_value());
    EXPECT_EQ(mirtRecRetryWaitText(*wait), u"8 分鐘後可重試"_s);
    const auto refused = failureOf(standupHost->retry(u"standup003"_s, cooling.id));
    // Unlike the 409 case above, the recording's state would allow a retry here and only the time
    // does not.
    EXPECT_EQ(statusOf(refused), 429);
    EXPECT_EQ(mirtRecRetryErrorText(refused), u"重試太頻繁，請稍後再試"_s);
    // 8 * 60'000 ms is 480 s, enough to end the wait; the very call that was refused is then
    // accepted.
    clock.advance(8 * 60'000);
    EXPECT_EQ(await(standupHost->retry(u"standup003"_s, cooling.id)).status, MirtMeetingRecStatus::processing);
}

// Two seeded recordings in different formats show that the saved file's suffix follows the audio
// served. The temporary directory removes the downloads when the test ends.
TEST_F(MeetingMinutesDevServerTest, AudioDownloadsWithItsTypeAndExpires) {
    auto chihao = apiFor(u"chihao"_s);
    QTemporaryDir dir;
    const auto kickoff = await(chihao->recordings(u"kickoff004"_s));
    const QString ogg = await(chihao->downloadAudio(u"kickoff004"_s, byTopic(kickoff, u"範圍與分工"_s)->id, dir.path()));
    EXPECT_TRUE(ogg.endsWith(u".ogg"_s)) << ogg.toStdString();
    QFile oggFile(ogg);
    ASSERT_TRUE(oggFile.open(QIODevice::ReadOnly));
    // An Ogg stream begins with these four bytes, so a saved error body would fail here even under
    // the right suffix.
    EXPECT_TRUE(oggFile.read(4) == "OggS");
    EXPECT_GT(QFileInfo(ogg).size(), 1000);

    const auto standup = await(chihao->recordings(u"standup003"_s));
    const QString mp3 = await(chihao->downloadAudio(u"standup003"_s, byTopic(standup, u"站會"_s)->id, dir.path()));
    EXPECT_TRUE(mp3.endsWith(u".mp3"_s)) << mp3.toStdString();

    const qint64 expired = byTopic(kickoff, u"上週錄音"_s)->id;
    // 410 and not 404: the recording itself is still listed, only its audio is gone.
    EXPECT_EQ(statusOf(failureOf(chihao->downloadAudio(u"kickoff004"_s, expired, dir.path()))), 410);
    // A refused download must not leave its partial file behind.
    EXPECT_FALSE(QFile::exists(dir.filePath(u"mirt-rec-kickoff004-%1.part"_s.arg(expired))));
}

// Uses a new live meeting because kickoff004 is over. The list is read again after each change,
// since an earlier list is a copy and does not follow the server.
TEST_F(MeetingMinutesDevServerTest, SwitchingRecordingOffMakesARecordingThatIsDoneAMomentLater) {
    auto mei = apiFor(u"mei"_s);
    const QString code = liveMeeting(*mei);
    await(mei->setRecording(code, true));
    auto list = await(mei->recordings(code));
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list.first().status, MirtMeetingRecStatus::recording);
    clock.advance(60'000);
    await(mei->setRecording(code, false));
    list = await(mei->recordings(code));
    EXPECT_EQ(list.first().status, MirtMeetingRecStatus::processing);
    EXPECT_FALSE(list.first().hasAudio);
    clock.advance(2000);
    list = await(mei->recordings(code));
    EXPECT_EQ(list.first().status, MirtMeetingRecStatus::done);
    EXPECT_TRUE(list.first().hasAudio);
    // Only the 60'000 ms between switching on and off count; the 2000 ms of processing do not.
    EXPECT_EQ(list.first().durationSec, 60);
    EXPECT_EQ(list.first().segmentCount, 0);  // no speech recognition here
}

TEST_F(MeetingMinutesDevServerTest, MinutesPerSession) {
    auto mei = apiFor(u"mei"_s);
    auto chihao = apiFor(u"chihao"_s);
    // Without a session number the reply is for session 2, the latest of 1 and 2.
    const auto current = await(chihao->minutes(u"kickoff004"_s, std::nullopt));
    EXPECT_EQ(current.session, 2);
    EXPECT_EQ(current.sessions, (QList<qint64>{1, 2}));
    ASSERT_TRUE(current.sessionInfo.has_value());
    EXPECT_EQ(current.sessionInfo->name, u"時程討論"_s);
    EXPECT_FALSE(current.sessionInfo->live);
    ASSERT_TRUE(current.sessionList.has_value());
    EXPECT_EQ(current.sessionList->size(), 2);
    EXPECT_FALSE(current.canManageSessions);
    EXPECT_FALSE(current.canNextSession);  // the meeting is over

    const auto first = await(mei->minutes(u"kickoff004"_s, 1));
    EXPECT_EQ(first.session, 1);
    EXPECT_EQ(first.segments.size(), 4);
    EXPECT_EQ(first.segments.first().speakerName, u"陳美玲"_s);
    EXPECT_EQ(first.signRows.size(), 4);
    EXPECT_EQ(first.shotCount, 2);
    EXPECT_EQ(first.recordingCount, 2);
    ASSERT_TRUE(first.liveSummary.has_value());
    EXPECT_EQ(first.liveSummary->todos.size(), 2);
    EXPECT_TRUE(first.isHost);
    // The same meeting gave chihao false above: the rights flags depend on who asks.
    EXPECT_TRUE(first.canManageSessions);

    auto emily = apiFor(u"emily"_s);
    EXPECT_EQ(statusOf(failureOf(emily->minutes(u"kickoff004"_s, std::nullopt))), 403);
    // The host may read the minutes, so a session that does not exist answers 404, where the
    // outsider got 403.
    EXPECT_EQ(statusOf(failureOf(mei->minutes(u"kickoff004"_s, 9))), 404);
}

// Each step builds on the one before: session 1 is merged into 2, split off again and then
// renamed. The refused calls at the start leave both sessions as they were.
TEST_F(MeetingMinutesDevServerTest, MergeSplitAndRenameAreTheHosts) {
    auto mei = apiFor(u"mei"_s);
    auto chihao = apiFor(u"chihao"_s);
    EXPECT_EQ(statusOf(failureOf(chihao->mergeSessions(u"kickoff004"_s, 2, {1}))), 403);
    EXPECT_EQ(statusOf(failureOf(mei->mergeSessions(u"kickoff004"_s, 2, {2}))), 409);  // into itself

    const auto merged = await(mei->mergeSessions(u"kickoff004"_s, 2, {1}));
    ASSERT_EQ(merged.size(), 1);
    EXPECT_EQ(merged.first().session, 2);
    EXPECT_EQ(merged.first().mergedFrom, (QList<qint64>{1}));
    EXPECT_EQ(merged.first().participantCount, 7);
    const auto both = await(mei->minutes(u"kickoff004"_s, 2));
    // Session 1 brings its 4 segments, which leaves 2 from session 2.
    EXPECT_EQ(both.segments.size(), 6);
    EXPECT_EQ(both.segments.first().speakerName, u"陳美玲"_s);  // in time order
    EXPECT_EQ(both.sessions, (QList<qint64>{2}));

    // Names the session that was merged away, not the one that took it in. Both are back
    // afterwards, so repeating the call is a conflict.
    const auto split = await(mei->unmergeSession(u"kickoff004"_s, 1));
    EXPECT_EQ(split.size(), 2);
    EXPECT_EQ(statusOf(failureOf(mei->unmergeSession(u"kickoff004"_s, 1))), 409);

    const auto named = await(mei->renameSession(u"kickoff004"_s, 1, u"  開場  "_s));
    EXPECT_EQ(named.session, 1);
    EXPECT_EQ(named.name, u"開場"_s);
    EXPECT_EQ(named.customName, u"開場"_s);
    // No name clears the custom one, and name becomes absent as well; no default label is put in
    // its place.
    EXPECT_EQ(await(mei->renameSession(u"kickoff004"_s, 1, std::nullopt)).name, std::nullopt);
    // One character over the limit of 100.
    EXPECT_EQ(statusOf(failureOf(mei->renameSession(u"kickoff004"_s, 1, QString(101, u'字')))), 400);
    EXPECT_EQ(statusOf(failureOf(chihao->renameSession(u"kickoff004"_s, 1, u"x"_s))), 403);
}

// The number passed is the session the caller means to leave. chihao moves the meeting from 1 to
// 2; mei's identical call comes late and gets the same answer with the last flag set, so two
// presses open one session and not two.
TEST_F(MeetingMinutesDevServerTest, NextSessionAnswersAlreadyWhenSomebodyWasFirst) {
    auto mei = apiFor(u"mei"_s);
    auto chihao = apiFor(u"chihao"_s);
    const QString code = liveMeeting(*mei);
    await(chihao->join(code, {}, {}));
    const auto opened = await(chihao->minutes(code, std::nullopt));
    EXPECT_EQ(opened.session, 1);
    ASSERT_TRUE(opened.sessionInfo.has_value());
    EXPECT_TRUE(opened.sessionInfo->live);
    // chihao did not create this meeting and may still open its next session.
    EXPECT_TRUE(opened.canNextSession);
    EXPECT_EQ(opened.signRows.size(), 2);

    const auto next = await(chihao->nextSession(code, 1));
    EXPECT_EQ(next, (MirtMeetNextSessionRes{2, 1, false}));
    const auto late = await(mei->nextSession(code, 1));
    EXPECT_EQ(late, (MirtMeetNextSessionRes{2, 1, true}));
    const auto now = await(mei->minutes(code, std::nullopt));
    EXPECT_EQ(now.session, 2);
    EXPECT_EQ(now.sessions, (QList<qint64>{1, 2}));
    // The live session cannot be merged away.
    EXPECT_EQ(statusOf(failureOf(mei->mergeSessions(code, 1, {2}))), 409);
    // Without a number there is nothing to be late for, so the meeting moves on from 2 to 3.
    EXPECT_EQ(await(mei->nextSession(code, std::nullopt)).session, 3);

    await(mei->end(code));
    EXPECT_EQ(statusOf(failureOf(mei->nextSession(code, std::nullopt))), 409);
}

TEST_F(MeetingMinutesDevServerTest, ExportIsNamedByTheServersDisposition) {
    auto chihao = apiFor(u"chihao"_s);
    // Exports session 1 alone; its number appears in the file name checked below.
    const auto file = await(chihao->exportMinutes(u"kickoff004"_s, 1, u"專案啟動會議"_s));
    EXPECT_EQ(file.name, u"專案啟動會議-第1場會議記錄.md"_s);
    const QString text = QString::fromUtf8(file.bytes);
    EXPECT_TRUE(text.startsWith(u"# 專案啟動會議\n"_s));
    EXPECT_TRUE(text.contains(u"李建宏：測試環境我這週會先架起來"_s));
    EXPECT_TRUE(text.contains(u"- [ ] 架設測試環境（李建宏）"_s));
    EXPECT_EQ(statusOf(failureOf(chihao->exportMinutes(u"kickoff004"_s, 7, u"x"_s))), 404);
    // A code that is no meeting code never reaches the path.
    EXPECT_THROW(await(chihao->exportMinutes(u"../../etc"_s, 1, u"x"_s)), std::exception);
}

}  // namespace
