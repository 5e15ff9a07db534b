// The meeting controller end to end: two signed-in sessions of the app (the headless call peer)
// in a meeting with a lobby, through the devserver's meetings, its room control and a real
// Janus. Ana hosts; Ben waits in the lobby until she admits him; both then hear each other's
// tone, chat and send a file, Ben's hand shows at Ana's, she mutes him, and her end of the
// meeting ends his.
#include "media_room_rig.h"

#include "core/network/api_error.h"
#include "features/meeting/controller/mirt_meeting_controller.h"
#include "features/meeting/data/mirt_meeting_api.h"
#include "support/await.h"
#include "foundation/state/provider_container.h"
#include "support/call_peer.h"

#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Two peers against one devserver and one Janus. host is ana with a 440 Hz tone, member is ben
// with 660 Hz, so what a peer hears tells whose voice it is.
class MeetingControllerE2ETest : public ::testing::Test {
protected:
    MeetingControllerE2ETest() : host(peerOptions(u"ana"_s, 440)), member(peerOptions(u"ben"_s, 660)) {}

    CallPeer::Options peerOptions(const QString& user, double hz) {
        CallPeer::Options o;
        o.baseUrl = e2e.rig->server->baseUrl();
        o.controlToken = e2e.rig->server->controlToken();
        o.user = user;
        o.clock = &e2e.rig->clock;
        o.toneHz = hz;
        return o;
    }
    QString createMeeting(bool lobby) {
        const auto reply = e2e.rig->http->post(u"/api/mirt/meetings"_s, {{u"title"_s, u"週會"_s}, {u"lobby"_s, lobby}, {u"allowGuest"_s, true}},
                                               e2e.rig->tokens.value(u"ana"_s));
        // EXPECT and not ASSERT, since gtest's ASSERT returns without a value and cannot stand in
        // a function that returns one.
        EXPECT_EQ(reply.status, 201) << reply.body.toStdString();
        return reply.dataObject().value(u"code"_s).toString();
    }
    static std::optional<MirtMeetParticipant> seen(const MirtMeetState& s, const QString& identity) {
        for (const auto& p : s.participants) {
            if (p.identity == identity) return p;
        }
        return std::nullopt;
    }
    // The first message by that identity that is not the reader's own; nullopt until one has
    // arrived, so it can be polled.
    static std::optional<MirtMeetChatMessage> received(const MirtMeetState& s, const QString& from) {
        for (const auto& m : s.messages) {
            if (!m.mine && m.identity == from) return m;
        }
        return std::nullopt;
    }

    // Must stay the first member: peerOptions reads its server and clock while host and member are
    // being constructed. Destruction runs the other way, so both peers go before the server and
    // the clock they were given.
    MediaRoomE2E e2e;
    CallPeer host;
    CallPeer member;
};

QByteArray meetE2EBytes(qsizetype size) {
    QByteArray out(size, Qt::Uninitialized);
    // i * 13 alone repeats every 256 bytes; i / 509 shifts each further block of 509. Byte 256 is
    // 0 like byte 0, but byte 512 is (6656 + 1) & 0xff = 1, which helps displaced pieces show up
    // in the comparison.
    for (qsizetype i = 0; i < size; ++i) out[i] = static_cast<char>((i * 13 + i / 509) & 0xff);
    return out;
}

TEST_F(MeetingControllerE2ETest, TheLobbyAdmissionTonesChatAHandAMuteAndTheEnd) {
    ASSERT_TRUE(mirtMediaModule());
    ASSERT_TRUE(host.signIn());
    ASSERT_TRUE(member.signIn());
    const QString code = createMeeting(true);
    auto ana = host.meeting(code);

    host.joinMeeting(code);
    // Read with no wait: the test counts on joinMeeting returning once the join has settled.
    ASSERT_EQ(host.meetPhase(code), MirtMeetPhase::live) << ana->state().errorText.toStdString();
    EXPECT_TRUE(ana->state().isHost);
    member.joinMeeting(code);
    ASSERT_EQ(member.meetPhase(code), MirtMeetPhase::lobby) << member.meetState(code).errorText.toStdString();
    // The identity in the room is longer than the user's: it adds ~ and a device part, and the
    // host actions below are given this full form.
    const QString benId = member.meetState(code).identity;
    const QString anaId = ana->state().identity;
    EXPECT_TRUE(benId.startsWith(member.identity() + u'~')) << "one identity per device: " << benId.toStdString();

    const QString waiting = u"Ben 正在等候室，可在成員列表允許加入"_s;
    EXPECT_TRUE(waitUntil([&] { return ana->state().notice && ana->state().notice->text == waiting; }))
        << (ana->state().notice ? ana->state().notice->text.toStdString() : "no notice");
    ASSERT_TRUE(seen(ana->state(), benId));
    EXPECT_TRUE(seen(ana->state(), benId)->inLobby);

    // Ben cannot let himself in: the devserver refuses an admit from anyone but the host.
    try {
        // Goes through Ben's own API session and past the controller, so the refusal tested is the
        // server's. ADD_FAILURE is reached if await does not throw.
        await(member.container().read(mirtMeetingApiProvider)->hostAction(code, u"admit"_s, benId));
        ADD_FAILURE() << "the member's own admit was accepted";
    } catch (const ApiError& e) {
        EXPECT_EQ(e.statusCode(), 403);
    }
    EXPECT_EQ(member.meetPhase(code), MirtMeetPhase::lobby);

    await(ana->admit(benId));
    // await ends with Ana's request; Ben's phase changes when his own session learns of it, hence
    // the wait.
    ASSERT_TRUE(waitUntil([&] { return member.meetPhase(code) == MirtMeetPhase::live; }, 20000));
    EXPECT_EQ(member.meetState(code).notice->text, u"主持人已允許你加入"_s);
    EXPECT_TRUE(waitUntil([&] { return host.hears(benId, 660) && member.hears(anaId, 440); }, 20000))
        << "ana heard " << host.heardFrom(benId).hz << " Hz at " << host.heardFrom(benId).dbfs << " dBFS; ben heard "
        << member.heardFrom(anaId).hz << " Hz at " << member.heardFrom(anaId).dbfs << " dBFS";

    // A text each way, and a file of 1 MB from Ben, kept at Ana's as a copy of the same bytes.
    ASSERT_TRUE(host.sendMeetChat(code, u"大家好"_s));
    ASSERT_TRUE(waitUntil([&] { return received(member.meetState(code), anaId).has_value(); }));
    EXPECT_EQ(received(member.meetState(code), anaId)->text, u"大家好"_s);
    ASSERT_TRUE(member.sendMeetChat(code, u"收到"_s));
    const QByteArray bytes = meetE2EBytes(1'000'000);
    ASSERT_TRUE(member.sendMeetFile(code, bytes, u"報告.bin"_s));
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto& messages = ana->state().messages;
            return std::any_of(messages.cbegin(), messages.cend(), [](const auto& m) { return m.file.has_value(); });
        },
        30000));
    QList<MirtMeetChatMessage> fromBen;
    // Ana's own text is in the same list, so Ben's messages are picked out before counting: his
    // text, then his file.
    for (const auto& m : ana->state().messages) {
        if (m.identity == benId) fromBen.append(m);
    }
    ASSERT_EQ(fromBen.size(), 2);
    EXPECT_EQ(fromBen[0].text, u"收到"_s);
    EXPECT_EQ(fromBen[0].name, u"Ben"_s);
    ASSERT_TRUE(fromBen[1].file);
    EXPECT_EQ(fromBen[1].file->name, u"報告.bin"_s);
    EXPECT_EQ(fromBen[1].file->size, bytes.size());
    ASSERT_TRUE(fromBen[1].file->path);
    QFile copy(*fromBen[1].file->path);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    // Compared inside EXPECT_TRUE so that a mismatch does not print two megabytes of bytes.
    EXPECT_TRUE(copy.readAll() == bytes);

    member.toggleHand(code);
    EXPECT_TRUE(member.meetState(code).handUp());
    EXPECT_TRUE(waitUntil([&] {
        const auto ben = seen(ana->state(), benId);
        return ben && ben->handAt.has_value();
    }));

    // Without this the mute checks could pass on a microphone that was never on.
    ASSERT_TRUE(member.meetState(code).micOn);
    await(ana->mute(benId));
    EXPECT_TRUE(waitUntil([&] {
        const auto ben = seen(ana->state(), benId);
        return ben && !ben->micOn;
    }));
    EXPECT_TRUE(waitUntil([&] { return !member.meetState(code).micOn; }));

    await(ana->endMeeting());
    // Ana's phase is final once endMeeting resolves, while the end reaches Ben separately and is
    // waited for.
    EXPECT_EQ(ana->state().phase, MirtMeetPhase::ended);
    EXPECT_TRUE(waitUntil([&] { return member.meetPhase(code) == MirtMeetPhase::ended; }, 15000))
        << "ben's phase " << static_cast<int>(member.meetPhase(code));
}

}  // namespace
