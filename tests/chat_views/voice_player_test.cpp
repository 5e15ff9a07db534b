/*
 * Drives voice notes with mouse clicks and with the state and position of a fake audio player,
 * then reads back the label, the wave and the play requests. The fake platform lists the audio
 * players in the order they are made, so a test can look up the one behind a note. The active note
 * is shared state: starting one note stops another, and deleting the active one has to clear it.
 */
#include "features/chat/views/message/chat_voice_wave.h"
#include "features/chat/views/message/mirt_voice_player.h"

#include "support/console_capture.h"
#include "support/fake_clock.h"
#include "support/fake_platform_adapters.h"

#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

class VoicePlayerTest : public ::testing::Test {
protected:
    MirtVoicePlayer* make(std::optional<QString> url, std::optional<qint64> durationMs = 65'400) {
        // The host owns the note, so tests need not delete it. The fakes and the clock are
        // declared before the host and therefore outlive every note.
        auto* player = new MirtVoicePlayer(std::move(url), durationMs, Qt::black, fakes.adapters()->makePlayer, clock, &host);
        player->resize(200, 40);
        return player;
    }
    // Gives null for a player not made yet, so a test can assert on it instead of reading past the
    // list.
    FakeAudioPlayer* audio(size_t i) { return i < fakes.players->size() ? (*fakes.players)[i] : nullptr; }

    FakeClock clock;
    FakePlatform fakes;
    QWidget host;
};

}  // namespace

TEST_F(VoicePlayerTest, PlaysPausesResumesAndRewindsOnCompletion) {
    auto* voice = make(u"https://cdn.test/f/v.m4a?sig=abc"_s);
    EXPECT_EQ(voice->label(), u"1:05"_s);
    EXPECT_TRUE(fakes.players->empty()) << "the audio player is made on the first play";

    QTest::mouseClick(voice, Qt::LeftButton);
    ASSERT_TRUE(audio(0));
    EXPECT_EQ(audio(0)->played, (QList<QUrl>{QUrl(u"https://cdn.test/f/v.m4a?sig=abc"_s)}));
    EXPECT_TRUE(voice->isPlaying());
    ASSERT_TRUE(voice->findChild<ChatVoiceWave*>(u"voiceWave"_s));
    EXPECT_TRUE(voice->findChild<ChatVoiceWave*>(u"voiceWave"_s)->isAnimating());
    // The label rounds to the nearest second: 2500 ms reads 0:03, while the length of 65'400 ms
    // reads 1:05.
    audio(0)->position.set(2500);
    EXPECT_EQ(voice->label(), u"0:03"_s);

    QTest::mouseClick(voice, Qt::LeftButton);
    EXPECT_EQ(audio(0)->state.value(), MirtPlayerState::paused);
    EXPECT_EQ(voice->label(), u"0:03"_s);
    QTest::mouseClick(voice, Qt::LeftButton);
    EXPECT_EQ(audio(0)->state.value(), MirtPlayerState::playing);
    EXPECT_EQ(audio(0)->played.size(), 1) << "resumed, not played again";

    // Completion puts the whole length back on the label. The next click is a fresh play on the
    // same audio player, so the play count becomes 2 while one player exists.
    audio(0)->state.set(MirtPlayerState::completed);
    EXPECT_EQ(voice->label(), u"1:05"_s);
    EXPECT_FALSE(voice->findChild<ChatVoiceWave*>(u"voiceWave"_s)->isAnimating());
    QTest::mouseClick(voice, Qt::LeftButton);
    EXPECT_EQ(audio(0)->played.size(), 2);
    EXPECT_EQ(fakes.players->size(), 1u);
}

TEST_F(VoicePlayerTest, StartingASecondNoteStopsTheFirst) {
    auto* first = make(u"https://cdn.test/f/1.m4a"_s);
    auto* second = make(u"https://cdn.test/f/2.m4a"_s, 3000);
    QTest::mouseClick(first, Qt::LeftButton);
    audio(0)->position.set(4000);
    QTest::mouseClick(second, Qt::LeftButton);
    EXPECT_EQ(audio(0)->state.value(), MirtPlayerState::stopped);
    EXPECT_FALSE(first->isPlaying());
    // The stopped note goes back to its full length and does not stay at the 4 seconds it had
    // reached.
    EXPECT_EQ(first->label(), u"1:05"_s);
    EXPECT_TRUE(second->isPlaying());
    EXPECT_EQ(MirtVoicePlayer::active(), second);
    delete second;
    EXPECT_EQ(MirtVoicePlayer::active(), nullptr);
}

TEST_F(VoicePlayerTest, NotUploadedDoesNothing) {
    auto* voice = make(std::nullopt, 2000);
    QTest::mouseClick(voice, Qt::LeftButton);
    // Without an address a click does not even make an audio player, though the known length is
    // still shown.
    EXPECT_TRUE(fakes.players->empty());
    EXPECT_EQ(voice->label(), u"0:02"_s);
}

TEST_F(VoicePlayerTest, FailureShowsCannotPlayAndLogsNoSignature) {
    ConsoleCapture console;
    auto* voice = make(u"https://cdn.test/files/v.m4a?exp=1&sig=SECRET"_s);
    QTest::mouseClick(voice, Qt::LeftButton);
    audio(0)->state.set(MirtPlayerState::failed);
    EXPECT_EQ(voice->label(), u"無法播放"_s);
    // Runs the event loop before reading the log, so that a line written from queued work is in it
    // too.
    QCoreApplication::processEvents();
    const QString logged = console.lines.join(u'\n');
    EXPECT_TRUE(logged.contains(u"語音播放失敗："_s)) << logged.toStdString();
    EXPECT_FALSE(logged.contains(u"SECRET"_s)) << logged.toStdString();

    // A later start that plays shows the time again.
    QTest::mouseClick(voice, Qt::LeftButton);
    EXPECT_TRUE(voice->isPlaying());
    // While playing the label follows the position, which no one has moved here, and not the 1:05
    // length.
    EXPECT_EQ(voice->label(), u"0:00"_s);
}
