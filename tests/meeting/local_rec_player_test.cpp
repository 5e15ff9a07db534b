// LocalRecPlayer over the kit's player and the media module, into the module's silent test
// output: the devserver's audio fixtures play to their end with duration, positions and
// completion, a start position is taken, and the file stays loaded to play again.
#include "core/widgets/adapters/platform_adapters.h"
#include "features/meeting/recordings/local_rec_player.h"
#include "support/await.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Qt::StringLiterals;
using std::chrono::milliseconds;

namespace {

struct RecPlayerSeen {
    QList<qint64> positions;
    QList<qint64> durations;
    QList<bool> playing;
    int completed = 0;
};

class LocalRecPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        _hadTestSources = qEnvironmentVariableIsSet("VELKIN_MEDIA_TEST_SOURCES");
        qputenv("VELKIN_MEDIA_TEST_SOURCES", "1");
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override {
        if (!_hadTestSources) qunsetenv("VELKIN_MEDIA_TEST_SOURCES");
    }
    QString fixture(const QString& ext) {
        const QString target = dir.filePath(u"rec."_s + ext);
        QFile::remove(target);
        EXPECT_TRUE(QFile::copy(u":/devserver/audio/recording."_s + ext, target));
        return target;
    }

    QTemporaryDir dir;

private:
    bool _hadTestSources = false;
};

TEST_F(LocalRecPlayerTest, PlaysAFixtureToItsEndAndAgainFromWhereItWasMoved) {
    for (const QString& ext : {u"ogg"_s, u"mp3"_s}) {
        SCOPED_TRACE(ext.toStdString());
        LocalRecPlayer player(mirtQtAudioPlayer());
        RecPlayerSeen seen;
        std::vector<Subscription> subs;
        subs.push_back(player.position().listen([&](milliseconds at) { seen.positions << at.count(); }));
        subs.push_back(player.duration().listen([&](milliseconds d) { seen.durations << d.count(); }));
        subs.push_back(player.playing().listen([&](bool on) { seen.playing << on; }));
        subs.push_back(player.completed().listen([&](bool) { ++seen.completed; }));

        await(player.setFile(fixture(ext)));
        await(player.seek(milliseconds(500)));
        await(player.play());
        ASSERT_TRUE(waitUntil([&] { return seen.completed == 1; }, 15000));
        ASSERT_FALSE(seen.durations.isEmpty());
        const qint64 length = seen.durations.last();
        EXPECT_NEAR(length, 2000, 150);  // the fixtures are two seconds long
        EXPECT_TRUE(seen.playing.contains(true));
        EXPECT_EQ(seen.playing.last(), false);
        // It started where it was asked to, moved forward, and reached the end.
        QList<qint64> moving = seen.positions;
        moving.removeAll(0);
        ASSERT_GE(moving.size(), 3);
        EXPECT_GE(moving.first(), 450);
        EXPECT_TRUE(std::is_sorted(moving.begin(), moving.end()));
        EXPECT_GE(moving.last(), length - 100);

        // Still loaded: moved near the end and played again, it completes again.
        seen.positions.clear();
        await(player.seek(milliseconds(1500)));
        await(player.play());
        ASSERT_TRUE(waitUntil([&] { return seen.completed == 2; }, 15000));
        moving = seen.positions;
        moving.removeAll(0);
        ASSERT_FALSE(moving.isEmpty());
        EXPECT_GE(moving.first(), 1400);

        await(player.stop());
        player.dispose();
    }
}

}  // namespace
