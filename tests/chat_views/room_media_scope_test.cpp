// From a tapped cell to the viewer's arguments through the conversation's room media scope.
#include "core/widgets/image_cache.h"
#include "core/widgets/media_fetcher.h"
#include "core/widgets/net_image.h"
#include "features/chat/views/mirt_media_grid.h"
#include "support/fake_clock.h"

#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The id also ends the url, and the mime type follows the kind, so a file is fully described by
// these two arguments.
MirtFileRef scopeFile(const QString& id, MirtFileKind kind = MirtFileKind::image) {
    MirtFileRef f;
    f.id = id;
    f.kind = kind;
    f.mime = kind == MirtFileKind::image ? u"image/png"_s : u"video/mp4"_s;
    f.url = u"https://cdn.test/f/"_s + id;
    return f;
}

// The kind stays image even for m1, which also carries a video.
MirtMessageView scopeMessage(const QString& id, qint64 sender, QList<MirtFileRef> files) {
    MirtMessageView m;
    m.id = id;
    m.senderId = sender;
    m.kind = MirtMessageKind::image;
    m.files = std::move(files);
    return m;
}

// Reduces files to their ids in order, so a comparison checks both the selection and its sequence.
QStringList fileIds(const QList<MirtFileRef>& files) {
    QStringList out;
    for (const auto& f : files) out.append(f.id);
    return out;
}

TEST(RoomMediaScope, ATapMapsToTheViewerArguments) {
    // The loader is built on the fetcher and the fetcher on the clock, so this order destroys each
    // before what it uses.
    FakeClock clock;
    MirtMediaFetcher fetcher{clock};
    MirtImageLoader loader{fetcher, nullptr};
    // The tapped message m9 carries b and c; the room has loaded m1 (the user's) and m9.
    const QList<MirtMessageView> rows = {
        scopeMessage(u"m1"_s, 1, {scopeFile(u"a"_s), scopeFile(u"v"_s, MirtFileKind::video)}),
        scopeMessage(u"m9"_s, 2, {scopeFile(u"b"_s), scopeFile(u"c"_s)}),
    };
    // Over the room, the files of both messages form one list a, v, b, c, so cell 1 of m9 (c)
    // becomes index 3 and cell 0 (b) index 2. Otherwise the viewer gets only m9's files, the cell
    // number as index, and m9 as the message id. Only a and v can be rotated over the room,
    // because sender 1 is the user and m9 comes from sender 2.
    const struct {
        const char* what;
        QList<MirtMessageView> rows;
        bool mayChange;
        bool keepScope;
        int tapped;  // cell of m9
        QStringList files;
        int index;
        std::optional<QString> messageId;
        bool canRotate;
        QSet<QString> rotatable;  // empty: none handed over
    } cases[] = {
        {"over the room", rows, true, true, 1, {u"a"_s, u"v"_s, u"b"_s, u"c"_s}, 3, std::nullopt, false,
         {u"a"_s, u"v"_s}},
        {"room locked or archived: nothing to rotate", rows, false, true, 0, {u"a"_s, u"v"_s, u"b"_s, u"c"_s}, 2,
         std::nullopt, false, {}},
        {"the file is not among the loaded rows", {rows[0]}, true, true, 1, {u"b"_s, u"c"_s}, 1, u"m9"_s, true, {}},
        {"the pane has gone", rows, true, false, 0, {u"b"_s, u"c"_s}, 0, u"m9"_s, true, {}},
    };
    for (const auto& c : cases) {
        auto scope = std::make_shared<MirtRoomMediaScope>();
        // File z belongs only to these earlier rows, so it would appear in the viewer's list if
        // the second call added rows instead of replacing them.
        scope->setRows({scopeMessage(u"old"_s, 1, {scopeFile(u"z"_s)})}, true, 1);
        scope->setRows(c.rows, c.mayChange, 1);  // the latest build's rows count

        MirtMediaGridParams p;
        p.roomId = 10;
        p.canSend = true;
        p.canRotate = true;
        p.messageId = u"m9"_s;
        p.files = rows[1].files;
        p.roomMedia = MirtRoomMediaScope::source(scope);
        std::optional<ViewerArgs> opened;
        p.openViewer = [&opened](ViewerArgs args) { opened = std::move(args); };
        MirtMediaGrid grid(p, loader);
        // The grid already holds its source here. Dropping the test's pointer must end the scope,
        // so the tap falls back on the message's own files.
        if (!c.keepScope) scope.reset();
        grid.show();
        // Cells are found by file id, so tapped = 1 clicks media_c.
        QTest::mouseClick(grid.findChild<QWidget*>(u"media_"_s + p.files[c.tapped].id), Qt::LeftButton);

        ASSERT_TRUE(opened) << c.what;
        EXPECT_EQ(fileIds(opened->files), c.files) << c.what;
        EXPECT_EQ(opened->index, c.index) << c.what;
        EXPECT_EQ(opened->messageId, c.messageId) << c.what;
        EXPECT_EQ(opened->canRotate, c.canRotate) << c.what;
        EXPECT_TRUE(opened->canSend) << c.what;
        EXPECT_EQ(opened->roomId, 10) << c.what;
        // A message id and the per-file maps exclude each other: either one message covers all the
        // files, or each file is mapped to its own.
        if (c.messageId) {
            EXPECT_FALSE(opened->fileMessageIds.has_value()) << c.what;
            EXPECT_FALSE(opened->rotatableFileIds.has_value()) << c.what;
        } else {
            EXPECT_EQ(opened->fileMessageIds->value(u"a"_s), u"m1"_s) << c.what;
            EXPECT_EQ(opened->fileMessageIds->value(u"c"_s), u"m9"_s) << c.what;
            // A plain set equals only an optional that holds one, so a locked room must hand over
            // an empty set rather than leave it unset.
            EXPECT_EQ(opened->rotatableFileIds, c.rotatable) << c.what;
        }
    }
}

}  // namespace
