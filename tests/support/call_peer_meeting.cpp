// The call peer's meetings: the meeting media over the same test tone and meter as its calls,
// the chat's files kept in the peer's own directory, and the actions a meeting test asks of a
// second user (join and wait in the lobby, the hand, chat text and files, leave).
#include "support/call_peer.h"

#include "features/chat/models/chat_message.h"
#include "features/meeting/controller/mirt_meeting_controller.h"
#include "features/meeting/controller/mirt_meeting_controller_providers.h"
#include "features/meeting/data/mirt_meet_file_store.h"
#include "features/meeting/media/room_meet_media.h"
#include "features/meeting/meeting_providers.h"
#include "foundation/state/provider_container.h"
#include "support/await.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

// The room factory from toneRooms is made once here and copied into the override, so a meeting's
// media shares the peer's tone and meter, while each call of the factory builds a RoomMeetMedia of
// its own.
void CallPeer::addMeetingOverrides(std::vector<ProviderOverride>& overrides) {
    overrides.push_back(mirtMeetMediaFactoryProvider.overrideWithValue(MirtMeetMediaFactory(
        [rooms = toneRooms()]() -> std::shared_ptr<MirtMeetMedia> { return std::make_shared<RoomMeetMedia>(rooms); })));
    // The path is worked out now and captured by value, so neither lambda needs the peer itself.
    // It lies inside _dir, which removes the stored files along with the peer.
    const QString root = _dir.filePath(u"meet"_s);
    overrides.push_back(mirtMeetFileStoreProvider.overrideWith([root](Ref) {
        return std::make_shared<MirtMeetFileStore>([root]() -> QCoro::Task<QString> { co_return root; });
    }));
}

std::shared_ptr<MirtMeetingController> CallPeer::meeting(const QString& code) {
    // One subscription per code: later calls find the entry and only fetch the notifier. Nothing
    // here erases it, so the controller stays watched after leaveMeeting too.
    if (!_meetingWatches.contains(code)) {
        _meetingWatches.emplace(code, _container->listen(mirtMeetingControllerProvider(code),
                                                         [](const auto&, const auto&) {}));
    }
    return _container->notifier(mirtMeetingControllerProvider(code));
}

MirtMeetState CallPeer::meetState(const QString& code) { return meeting(code)->state(); }

void CallPeer::joinMeeting(const QString& code, const QString& passcode) {
    auto c = meeting(code);
    // Joining waits until the phase is no longer loading. The expectation records a failure on
    // time-out but does not return, so join is still called then.
    EXPECT_TRUE(waitUntil([&] { return c->state().phase != MirtMeetPhase::loading; }))
        << _options.user.toStdString() << " did not load " << code.toStdString();
    await(c->join(passcode), 30000);
}

void CallPeer::toggleHand(const QString& code) { await(meeting(code)->toggleHand()); }

bool CallPeer::sendMeetChat(const QString& code, const QString& text) {
    return await(meeting(code)->sendChat(text));
}

bool CallPeer::sendMeetFile(const QString& code, const QByteArray& bytes, const QString& name, const QString& mime) {
    const QString dir = _dir.filePath(u"outbox"_s);
    QDir().mkpath(dir);
    // The size in front keeps two files of one name but different lengths apart: three bytes sent
    // as "a.txt" become "3-a.txt". The same name and size again overwrites the earlier file.
    QFile file(QDir(dir).filePath(u"%1-%2"_s.arg(bytes.size()).arg(name)));
    // A short write counts as a failure, and nothing is sent then. Empty bytes pass, since zero
    // written equals zero asked for.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        ADD_FAILURE() << "could not write " << file.fileName().toStdString();
        return false;
    }
    // Closing flushes the buffered bytes, which must be on disk before the attachment is read by
    // its path.
    file.close();
    auto attachment = std::make_shared<ChatLocalAttachment>();
    attachment->path = file.fileName();
    attachment->name = name;
    attachment->mime = mime;
    attachment->size = bytes.size();
    return await(meeting(code)->sendChatFile(attachment), 60000);
}

void CallPeer::leaveMeeting(const QString& code) { await(meeting(code)->leave(), 15000); }
