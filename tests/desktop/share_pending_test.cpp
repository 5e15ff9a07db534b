/*
 * Checks the share rules as plain functions, then drives the pending-share notifier with a
 * scripted platform and real files in a temporary folder. ShareFolders lays out the share root,
 * and SharePending adds a container whose platform and root providers are overridden, so a poll
 * takes scripted batches and turns them into state. Much of what is checked lies on disk: which
 * item folders are gone after a call and which files outlive it.
 */
#include "features/share/mirt_share_platform.h"
#include "features/share/share_providers.h"
#include "foundation/async/completer.h"
#include "foundation/async/spawn.h"
#include "foundation/state/provider_container.h"
#include "support/await.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

using namespace Qt::StringLiterals;

namespace {

// No file is created at this path, so the result suits only rules that judge by name and type.
ChatLocalAttachment shareAttachment(const QString& name, const QString& mime) {
    ChatLocalAttachment a;
    a.path = u"/x/"_s + name;
    a.name = name;
    a.mime = mime;
    return a;
}

TEST(ShareRules, Summary) {
    const auto img = [](int i) { return shareAttachment(u"p%1.jpg"_s.arg(i), u"image/jpeg"_s); };
    const auto doc = [](int i) { return shareAttachment(u"d%1.pdf"_s.arg(i), u"application/pdf"_s); };
    // A null QString compares equal to an empty one, so either result passes.
    EXPECT_EQ(mirtShareSummary({}), QString());
    // A single document is shown by its name; two of them, below, become a count.
    EXPECT_EQ(mirtShareSummary({doc(1)}), u"d1.pdf"_s);
    // The video stands between the pictures and has an upper-case type, so this holds the count to
    // kinds, not neighbours, and to ignoring case: 3 pictures and 1 video.
    EXPECT_EQ(mirtShareSummary({img(1), shareAttachment(u"v.mp4"_s, u"VIDEO/mp4"_s), img(2), img(3)}),
              u"3 張圖片、1 部影片"_s);
    EXPECT_EQ(mirtShareSummary({doc(1), doc(2)}), u"2 個檔案"_s);
    EXPECT_EQ(mirtShareSummary({img(1), doc(2)}), u"1 張圖片、1 個檔案"_s);
}

TEST(ShareRules, ShouldOpen) {
    EXPECT_TRUE(mirtShouldOpenShare(true, u"/chats"_s));
    EXPECT_TRUE(mirtShouldOpenShare(true, u"/chats/room/5"_s));
    for (const auto& path : {u"/share"_s, u"/splash"_s, u"/login"_s, u"/forbidden"_s}) {
        EXPECT_FALSE(mirtShouldOpenShare(true, path)) << path.toStdString();
    }
    // A false first argument wins even on a path that opens the page above.
    EXPECT_FALSE(mirtShouldOpenShare(false, u"/chats"_s));
}

// A share root in a folder of the test, with item folders laid out as a platform would.
class ShareFolders : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        root = dir.path() + u"/share"_s;
        ASSERT_TRUE(QDir().mkpath(root + u"/mirt_shared"_s));
    }
    // Writes 16 bytes and grows the file only for a larger size, so any size up to 16 gives the
    // same file. The checks are EXPECT because ASSERT can't be used in a function that returns a
    // value.
    QString item(const QString& folder, const QString& name, qint64 size = 16) {
        EXPECT_TRUE(QDir().mkpath(folder));
        QFile f(folder + u'/' + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(16, 'x'));
        if (size > 16) f.resize(size);
        f.close();
        return f.fileName();
    }
    QTemporaryDir dir;
    QString root;
};

TEST_F(ShareFolders, DeleteGuard) {
    const QString good = item(root + u"/mirt_shared/a1"_s, u"photo.jpg"_s);
    // A link to the share folder, another "mirt_shared" outside the root, a folder not in
    // "mirt_shared", a path climbing with "..", and an item folder that is itself a link.
    ASSERT_TRUE(QFile::link(root + u"/mirt_shared"_s, root + u"/via"_s));
    // Made by its real path and then offered for deletion as viaLink, which names the same file.
    // The refusal therefore depends on the way the path goes, not on where it ends.
    const QString throughLink = item(root + u"/mirt_shared/a2"_s, u"b.jpg"_s);
    const QString viaLink = root + u"/via/a2/b.jpg"_s;
    const QString outside = item(dir.path() + u"/other/mirt_shared/a3"_s, u"c.jpg"_s);
    const QString notShared = item(root + u"/plain/a4"_s, u"d.jpg"_s);
    const QString climbing = item(root + u"/mirt_shared/a5"_s, u"e.jpg"_s);
    const QString victim = item(dir.path() + u"/victim"_s, u"keep.txt"_s);
    ASSERT_TRUE(QFile::link(dir.path() + u"/victim"_s, root + u"/mirt_shared/a6"_s));
    // A link inside a real item folder is removed as a link; what it points at stays.
    ASSERT_TRUE(QFile::link(victim, root + u"/mirt_shared/a1/escape"_s));

    // The call gets the path of the file, yet the whole item folder a1 goes with it, including the
    // "escape" link.
    EXPECT_TRUE(mirtDeleteShareFolder(good, root));
    EXPECT_FALSE(QFileInfo::exists(root + u"/mirt_shared/a1"_s));
    EXPECT_TRUE(QFileInfo::exists(victim));

    EXPECT_FALSE(mirtDeleteShareFolder(viaLink, root));
    EXPECT_TRUE(QFileInfo::exists(throughLink));
    EXPECT_FALSE(mirtDeleteShareFolder(outside, root));
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_FALSE(mirtDeleteShareFolder(notShared, root));
    EXPECT_TRUE(QFileInfo::exists(notShared));
    // This path resolves to the existing e.jpg in a5, so only its spelling with ".." sets it apart
    // from a path that would be accepted.
    EXPECT_FALSE(mirtDeleteShareFolder(root + u"/mirt_shared/a5/../a5/e.jpg"_s, root));
    EXPECT_TRUE(QFileInfo::exists(climbing));
    EXPECT_FALSE(mirtDeleteShareFolder(root + u"/mirt_shared/a6/keep.txt"_s, root));
    EXPECT_TRUE(QFileInfo::exists(victim));
    // Looks at the link entry itself, since an exists() check would follow it to the victim
    // folder.
    EXPECT_TRUE(QFileInfo(root + u"/mirt_shared/a6"_s).isSymLink());
}

// Hands out scripted batches; the first take can be held open.
class ScriptedSharePlatform final : public MirtSharePlatform {
public:
    QList<MirtSharedBatch> batches;
    // Raised before the wait on the gate, so a take that is still held already counts.
    int takes = 0;
    std::optional<Completer<void>> hold;
    std::function<void()> onShared;

    QCoro::Task<MirtSharedBatch> takePending() override {
        ++takes;
        if (hold) {
            // The gate is copied and the member cleared before waiting, so a later take runs
            // straight through. The test completes its own copy, which releases this one.
            auto gate = *hold;
            hold.reset();
            co_await gate;
        }
        if (batches.isEmpty()) co_return MirtSharedBatch{};
        co_return batches.takeFirst();
    }
    void setOnShared(std::function<void()> callback) override { onShared = std::move(callback); }
};

class SharePending : public ShareFolders {
protected:
    // The base runs first because it sets the root that the override below passes on. The
    // overrides must be complete before the container is built from them.
    void SetUp() override {
        ShareFolders::SetUp();
        std::vector<ProviderOverride> o;
        o.push_back(mirtSharePlatformProvider.overrideWithValue(std::shared_ptr<MirtSharePlatform>(platform)));
        o.push_back(mirtShareRootProvider.overrideWithValue(root));
        container = std::make_unique<ProviderContainer>(std::move(o));
        pending = container->notifier(mirtPendingShareProvider);
    }
    // The notifier is let go before its container is disposed. The temporary folder belongs to the
    // base fixture and outlasts both.
    void TearDown() override {
        pending.reset();
        container->dispose();
    }
    std::shared_ptr<ScriptedSharePlatform> platform = std::make_shared<ScriptedSharePlatform>();
    std::unique_ptr<ProviderContainer> container;
    std::shared_ptr<MirtPendingShareNotifier> pending;
};

// Three polls give two takes: the first is held at the gate, and the two made meanwhile are
// answered together by one more take, which brings the second batch.
TEST_F(SharePending, TwoSharesDuringAPollLeadToOneMoreTake) {
    Completer<void> gate;
    platform->hold = gate;
    platform->batches = {MirtSharedBatch{{{item(root + u"/mirt_shared/s1"_s, u"a.pdf"_s), {}}}, 0},
                         MirtSharedBatch{{{item(root + u"/mirt_shared/s2"_s, u"b.pdf"_s), u"報告.pdf"_s}}, 0}};
    auto done = std::make_shared<bool>(false);
    // The lambda captures nothing and gets its values as parameters, which are copied into the
    // coroutine frame. Captures would die with the temporary lambda while the poll is still
    // suspended.
    mirtSpawn([](std::shared_ptr<MirtPendingShareNotifier> p, std::shared_ptr<bool> flag) -> QCoro::Task<void> {
        auto polling = p->poll();
        co_await std::move(polling);
        *flag = true;
    }(pending, done));
    // Both must return while the first poll is held; if they waited for it, the gate below would
    // never be completed.
    await(pending->poll());
    await(pending->poll());
    EXPECT_EQ(platform->takes, 1);
    gate.complete();
    // The number of rounds is bounded, so a poll that never ends fails the next check instead of
    // hanging the run.
    for (int i = 0; i < 200 && !*done; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_TRUE(*done);
    EXPECT_EQ(platform->takes, 2);
    ASSERT_EQ(pending->state().attachments.size(), 2);
    // Without a name in the batch the file's own name is used; the second item's given name
    // replaces b.pdf.
    EXPECT_EQ(pending->state().attachments[0].name, u"a.pdf"_s);
    EXPECT_EQ(pending->state().attachments[1].name, u"報告.pdf"_s);
    EXPECT_EQ(pending->state().attachments[1].mime, u"application/pdf"_s);
}

TEST_F(SharePending, ATooLargeFileLeavesNothingPendingAndItsFolderGone) {
    // Sparse: no disk is used for the size.
    const QString big = item(root + u"/mirt_shared/big"_s, u"huge.png"_s, 3LL * 1024 * 1024 * 1024);
    platform->batches = {MirtSharedBatch{{{big, {}}}, 1}};
    await(pending->poll());
    EXPECT_TRUE(pending->state().attachments.isEmpty());
    // One item the platform already reported as skipped plus the oversized file makes 2.
    EXPECT_EQ(pending->state().skipped, 2);
    EXPECT_FALSE(QFileInfo::exists(root + u"/mirt_shared/big"_s));
    pending->clearSkipped();
    EXPECT_EQ(pending->state().skipped, 0);
}

// The link lies in a proper item folder but leads outside the share root, and the other path
// doesn't exist. The batch reports 0 skipped, so both counted items come from the poll.
TEST_F(SharePending, LinksAndVanishedFilesAreSkippedNotRead) {
    const QString secret = item(dir.path() + u"/private"_s, u"id_key"_s);
    ASSERT_TRUE(QDir().mkpath(root + u"/mirt_shared/l1"_s));
    ASSERT_TRUE(QFile::link(secret, root + u"/mirt_shared/l1/key.txt"_s));
    platform->batches = {MirtSharedBatch{{{root + u"/mirt_shared/l1/key.txt"_s, {}}, {root + u"/mirt_shared/gone/x.pdf"_s, {}}}, 0}};
    await(pending->poll());
    EXPECT_TRUE(pending->state().attachments.isEmpty());
    EXPECT_EQ(pending->state().skipped, 2);
    EXPECT_TRUE(QFileInfo::exists(secret));
}

TEST_F(SharePending, DiscardDeletesAndHandOffKeepsFiles) {
    const QString a = item(root + u"/mirt_shared/h1"_s, u"a.pdf"_s);
    const QString b = item(root + u"/mirt_shared/h2"_s, u"b.pdf"_s);
    const QString c = item(root + u"/mirt_shared/h3"_s, u"c.pdf"_s);
    platform->batches = {MirtSharedBatch{{{a, {}}, {b, {}}, {c, {}}}, 1}};
    await(pending->poll());
    ASSERT_EQ(pending->state().attachments.size(), 3);
    // Handing off one of three leaves two pending and also clears the skipped count of 1 that came
    // with the batch.
    pending->handOff({pending->state().attachments[0]});
    EXPECT_EQ(pending->state().attachments.size(), 2);
    EXPECT_EQ(pending->state().skipped, 0);
    EXPECT_TRUE(QFileInfo::exists(a));
    pending->discard();
    EXPECT_TRUE(pending->state().attachments.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(root + u"/mirt_shared/h2"_s));
    EXPECT_FALSE(QFileInfo::exists(root + u"/mirt_shared/h3"_s));
    // Checked again after the discard: a handed-off file is no longer pending, so the discard must
    // not reach it.
    EXPECT_TRUE(QFileInfo::exists(a));
}

}  // namespace
