// The room's media from stored messages: order, each file once with its newest message, voice
// only in the map, unreadable times last; which updates concern a built album; the columns.
#include "features/room_info/room_media.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Checks RoomMedia as plain data, without providers or widgets. fromMessages() turns stored
// messages into a list of pictures and videos, a list of other files and a map from file id to
// message id; affectedBy() then tells from a single updated message whether that result is out of
// date. The helpers build small messages with fixed ids and times for the expectations to refer
// to. The last test covers the album's column count, which depends on the width alone.
MirtFileRef mediaFile(const QString& id, MirtFileKind kind, std::optional<qint64> rotationVer = std::nullopt) {
    MirtFileRef f;
    f.id = id;
    f.kind = kind;
    f.name = id + u".bin"_s;
    f.url = u"https://files.example/"_s + id;
    f.rotationVer = rotationVer;
    return f;
}

// A recalled message keeps the files it is given, so a test can show that the recall mark, and not
// an empty list, is what leaves them out.
MirtMessageView mediaMessage(const QString& id, const QString& createdAt, QList<MirtFileRef> files,
                             bool recalled = false) {
    MirtMessageView m;
    m.id = id;
    m.roomId = 7;
    m.createdAt = createdAt;
    m.files = std::move(files);
    if (recalled) m.recalledAt = u"2026-03-01T12:00:00.000Z"_s;
    return m;
}

QStringList mediaIds(const QList<MirtFileRef>& files) {
    QStringList out;
    for (const auto& f : files) out << f.id;
    return out;
}

using K = MirtFileKind;

TEST(RoomMedia, NewestFirstEachFileOnceVoiceOnlyInTheMapUnreadableTimesLast) {
    // Stored oldest first, as the database gives them.
    const QList<MirtMessageView> stored = {
        mediaMessage(u"100"_s, u"not a time"_s, {mediaFile(u"undated"_s, K::image)}),
        mediaMessage(u"101"_s, u"2026-03-01T08:00:00.000Z"_s,
                     {mediaFile(u"shared"_s, K::image), mediaFile(u"doc"_s, K::file)}),
        mediaMessage(u"102"_s, u"2026-03-01T09:00:00.000Z"_s,
                     {mediaFile(u"voice"_s, K::audio), mediaFile(u"clip"_s, K::video)}),
        mediaMessage(u"103"_s, u"2026-03-01T10:00:00.000Z"_s, {mediaFile(u"gone"_s, K::image)}, true),
        // The same file forwarded later: listed once, with this newer message.
        mediaMessage(u"104"_s, u"2026-03-01T11:00:00.000Z"_s, {mediaFile(u"shared"_s, K::image)}),
    };
    // Message 104 gives shared, 102 gives clip, 101 gives doc and repeats shared, 103 is recalled,
    // and 100 goes last for want of a readable time.
    const RoomMedia media = RoomMedia::fromMessages(stored);
    EXPECT_EQ(mediaIds(media.media), (QStringList{u"shared"_s, u"clip"_s, u"undated"_s}));
    EXPECT_EQ(mediaIds(media.files), QStringList{u"doc"_s});
    EXPECT_EQ(media.fileMessageIds.value(u"shared"_s), u"104"_s);
    EXPECT_EQ(media.fileMessageIds.value(u"voice"_s), u"102"_s) << "voice is in the map";
    EXPECT_EQ(media.fileMessageIds.value(u"undated"_s), u"100"_s);
    EXPECT_FALSE(media.fileMessageIds.contains(u"gone"_s)) << "a recalled message gives nothing";
    // The five are shared, doc, voice, clip and undated.
    EXPECT_EQ(media.fileMessageIds.size(), 5);
    // The stored order does not matter.
    QList<MirtMessageView> reversed(stored.crbegin(), stored.crend());
    EXPECT_EQ(RoomMedia::fromMessages(reversed), media);
    EXPECT_EQ(RoomMedia::fromMessages({}), RoomMedia{});
}

TEST(RoomMedia, AffectedByRecallsOfContributorsAndNewerTurnsOfAlbumPictures) {
    // The versions are the baseline for the turns below: pic stands at 2 and plain has none.
    const RoomMedia media = RoomMedia::fromMessages({
        mediaMessage(u"1"_s, u"2026-03-01T08:00:00.000Z"_s, {mediaFile(u"pic"_s, K::image, 2)}),
        mediaMessage(u"2"_s, u"2026-03-01T09:00:00.000Z"_s, {mediaFile(u"voice"_s, K::audio)}),
        mediaMessage(u"3"_s, u"2026-03-01T10:00:00.000Z"_s, {mediaFile(u"plain"_s, K::image)}),
    });
    struct Case {
        const char* name;
        MirtMessageView update;
        bool affected;
    };
    // A recall is matched by message id against the map: 1 and 2 gave files, 9 did not. A turn is
    // matched by file id and needs a higher version than the album's, so 3 over 2 counts, 2 and 1
    // do not, and a first version over none does. An update that calls the file a video does not
    // count, even at version 9.
    const Case cases[] = {
        {"recall of an album message", mediaMessage(u"1"_s, {}, {}, true), true},
        {"recall of a voice message (it gave a file)", mediaMessage(u"2"_s, {}, {}, true), true},
        {"recall of a message without files", mediaMessage(u"9"_s, {}, {}, true), false},
        {"a newer turn", mediaMessage(u"1"_s, {}, {mediaFile(u"pic"_s, K::image, 3)}), true},
        {"the same turn", mediaMessage(u"1"_s, {}, {mediaFile(u"pic"_s, K::image, 2)}), false},
        {"an older turn", mediaMessage(u"1"_s, {}, {mediaFile(u"pic"_s, K::image, 1)}), false},
        {"a first turn of a picture never turned", mediaMessage(u"3"_s, {}, {mediaFile(u"plain"_s, K::image, 1)}),
         true},
        {"a new message with a new picture", mediaMessage(u"8"_s, {}, {mediaFile(u"new"_s, K::image, 5)}), false},
        {"a turn of a file listed as a video", mediaMessage(u"1"_s, {}, {mediaFile(u"pic"_s, K::video, 9)}), false},
    };
    for (const auto& c : cases) EXPECT_EQ(media.affectedBy(c.update), c.affected) << c.name;
}

TEST(RoomMedia, AlbumColumnsFollowTheWidthWithinThreeToEight) {
    // The cases fit one column per 110 pixels, rounded down and then held to the limits: 879 gives
    // 7, 880 gives 8, 300 would give 2 and is raised to 3, and 1000 would give 9 and is cut to 8.
    // Zero and negative widths also give 3.
    const std::pair<int, int> cases[] = {{0, 3}, {300, 3}, {330, 3}, {440, 4}, {720, 6}, {879, 7}, {880, 8},
                                         {1000, 8}, {4000, 8}, {-5, 3}};
    for (const auto& [width, columns] : cases) EXPECT_EQ(roomAlbumColumns(width), columns) << width;
}

}  // namespace
