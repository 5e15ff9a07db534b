/*
 * Checks the generated call tones sample by sample, then the ringer and ringback that write them
 * to a file and play them. The tone tests read the WAV bytes directly. The others run on a
 * ToneRig, which supplies a temporary folder, recording players and a list of reported errors.
 * Where a start has to overlap with another call, its task is held, the second call is awaited,
 * and only then is the first awaited.
 */
#include "call_test_support.h"
#include "features/call/platform/mirt_ringer.h"
#include "features/call/platform/mirt_tones.h"
#include "foundation/async/spawn.h"
#include "foundation/errors/mirt_error.h"
#include "platform/paths/app_paths.h"
#include "support/await.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtCore/QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>

using namespace Qt::StringLiterals;

namespace {

quint32 wavLe32(const QByteArray& b, int at) { return qFromLittleEndian<quint32>(b.constData() + at); }
quint16 wavLe16(const QByteArray& b, int at) { return qFromLittleEndian<quint16>(b.constData() + at); }
// Samples follow the 44-byte header at 2 bytes each, so sample 160 sits at byte 44 + 320 = 364.
// Nothing checks the range: i must stay below the data size divided by 2.
qint16 wavSample(const QByteArray& b, int i) { return qFromLittleEndian<qint16>(b.constData() + 44 + 2 * i); }

TEST(CallTones, BothFilesCarryTheFormatAndTheirLength) {
    struct Case {
        QByteArray bytes;
        // In bytes: 80,000 at 32,000 bytes a second is 2.5 s of ringtone, and 96,000 is 3 s of
        // ringback.
        quint32 dataSize;
        // As a share of full scale. The ringback's 0.36 is two sines of 0.18 each at their highest
        // possible sum.
        double peak;
    };
    for (const auto& [bytes, dataSize, peak] :
         {Case{mirtRingtoneWav(), 80000, 0.25}, Case{mirtRingbackWav(), 96000, 0.36}}) {
        // Fatal on a mismatch, because the reads below use fixed offsets and would run past a
        // shorter array.
        ASSERT_EQ(bytes.size(), qsizetype(dataSize + 44));
        EXPECT_EQ(bytes.left(4), "RIFF");
        // The RIFF size leaves out its own first 8 bytes: a file of 80,044 bytes says 80,036.
        EXPECT_EQ(wavLe32(bytes, 4), dataSize + 36);
        EXPECT_EQ(bytes.mid(8, 8), "WAVEfmt ");
        EXPECT_EQ(wavLe32(bytes, 16), 16u);
        EXPECT_EQ(wavLe16(bytes, 20), 1);
        EXPECT_EQ(wavLe16(bytes, 22), 1);
        EXPECT_EQ(wavLe32(bytes, 24), 16000u);
        // Bytes a second: 16,000 samples of 2 bytes in one channel.
        EXPECT_EQ(wavLe32(bytes, 28), 32000u);
        EXPECT_EQ(wavLe16(bytes, 32), 2);
        EXPECT_EQ(wavLe16(bytes, 34), 16);
        EXPECT_EQ(bytes.mid(36, 4), "data");
        EXPECT_EQ(wavLe32(bytes, 40), dataSize);
        EXPECT_EQ(wavSample(bytes, 0), 0);  // every fade starts at 0
        int loudest = 0;
        for (int i = 0; i < int(dataSize / 2); ++i) loudest = std::max(loudest, std::abs(int(wavSample(bytes, i))));
        // For the ringtone the ceiling is 0.25 × 32767 = 8191.75, rounded to 8192.
        EXPECT_LE(loudest, std::lround(peak * 32767));
        EXPECT_GT(loudest, peak * 32767 * 0.5);  // and it is not silent
    }
}

TEST(CallTones, RingtoneNotesStartAndEndWhereTheyShould) {
    const auto wav = mirtRingtoneWav();
    // 784 Hz from sample 0 for 2,880 samples, 659.3 Hz from 3,200 for 3,200, again from 7,200
    // and 10,400; silence between and after.
    for (const int silent : {2880, 3000, 3199, 6400, 7000, 10080, 13600, 20000, 39999}) {
        EXPECT_EQ(wavSample(wav, silent), 0) << silent;
    }
    // One point inside each note. 1001 and 8201 avoid a zero crossing: 1,000 samples into a 784 Hz
    // note is exactly 49 cycles, where the sine is 0 and a sounding note would look silent.
    for (const int sounding : {1001, 4800, 8201, 12000}) {
        EXPECT_NE(wavSample(wav, sounding), 0) << sounding;
    }
    // Sample 1 of the first note: t = 1/16000, envelope t/0.03.
    const double t = 1.0 / 16000;
    // Comes to about 0.000158, or 5.17 after scaling, so the expected sample is 5.
    const double x = (t / 0.03) * 0.25 * std::sin(2 * std::numbers::pi * 784.0 * t);
    EXPECT_EQ(wavSample(wav, 1), std::lround(x * 32767));
}

TEST(CallTones, RingbackIsOneSecondOfToneThenSilence) {
    const auto wav = mirtRingbackWav();
    // From 1 s to the end at 3 s. The fatal check stops at the first wrong sample instead of
    // printing up to 32,000 failures.
    for (int i = 16000; i < 48000; ++i) ASSERT_EQ(wavSample(wav, i), 0) << i;
    // t = 0.01 s: halfway up the 20 ms fade.
    const double t = 0.01;
    // The sines are about 0.588 and −0.951, so x is about −0.0327 and the expected sample is
    // −1071.
    const double x = 0.5 * 0.18 * (std::sin(2 * std::numbers::pi * 440 * t) + std::sin(2 * std::numbers::pi * 480 * t));
    EXPECT_EQ(wavSample(wav, 160), std::lround(x * 32767));
}

TEST(CallTones, SamplesRoundHalfAwayFromZeroAndClamp) {
    // 0.5 / 32767 lies exactly on a half: +1 and −1, never 0.
    const auto wav = mirt::_pcm16Wav({0.5 / 32767, -0.5 / 32767, 2.0, -2.0});
    // 44 header bytes plus four samples of 2 bytes.
    EXPECT_EQ(wav.size(), 52);
    EXPECT_EQ(wavSample(wav, 0), 1);
    EXPECT_EQ(wavSample(wav, 1), -1);
    EXPECT_EQ(wavSample(wav, 2), 32767);
    // The clamp is symmetric: the lowest sample is −32767, not −32768.
    EXPECT_EQ(wavSample(wav, 3), -32767);
}

// Everything a ringer or ringback needs, with reported errors collected in reasons. The error sink
// it replaces is shared by the whole process, so rigs must not overlap unless they end in reverse
// order. Declare the rig before the ringer, so that the ringer is destroyed first.
struct ToneRig {
    QTemporaryDir root;
    FixedAppPaths paths{root.path()};
    std::shared_ptr<ToneLog> log = std::make_shared<ToneLog>();
    QStringList reasons;
    MirtCaughtErrorSink previous;

    ToneRig() {
        // The handler holds this rig's address. The destructor puts the former sink back before
        // the members go, so no later report can reach a dead list.
        previous = mirtSetCaughtErrorSink(
            [this](std::exception_ptr, const QString&, const QString& reason) { reasons.append(reason); });
    }
    ~ToneRig() { mirtSetCaughtErrorSink(previous); }

    MirtToneDeps deps() {
        MirtToneDeps d;
        // The factory takes its own shared copy of the log and does not depend on the rig itself.
        d.makePlayer = [log = log](const QString&) { return std::make_unique<RecordingTonePlayer>(log); };
        const QString shared = paths.temporaryDir();
        // Runs each time the folder is asked for, not when deps() is called.
        d.folder = [shared] { return mirtEnsurePrivateDir(shared, u"private"_s); };
        return d;
    }
    QString privateFile(const QString& name) const {
        return QDir(paths.temporaryDir()).filePath(u"private/"_s + name);
    }
};

TEST(CallRinger, StartTwicePlaysOnceAndStopFreesThePlayer) {
    ToneRig rig;
    MirtRinger ringer(u"mirt_ringer"_s, rig.deps());
    // Held without awaiting, so the second start arrives while the first is still under way.
    auto first = ringer.start();
    await(ringer.start());
    await(std::move(first));
    EXPECT_EQ(rig.log->played, QList<QUrl>{QUrl::fromLocalFile(rig.privateFile(u"mirt_ringtone.wav"_s))});
    EXPECT_EQ(rig.log->alive, 1);
    QFile file(rig.privateFile(u"mirt_ringtone.wav"_s));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), mirtRingtoneWav());
    await(ringer.stop());
    EXPECT_EQ(rig.log->alive, 0);
}

TEST(CallRinger, StopDuringTheFileWriteLeavesNoPlayer) {
    ToneRig rig;
    MirtRinger ringer(u"mirt_ringer"_s, rig.deps());
    auto starting = ringer.start();  // suspended on the file write
    await(ringer.stop());
    await(std::move(starting));
    EXPECT_TRUE(QFile::exists(rig.privateFile(u"mirt_ringtone.wav"_s)));  // the write did finish
    // The player is made only after the file is written, and the stop in between withdrew the
    // request.
    EXPECT_EQ(rig.log->made, 0);
}

// A failed play does not clear the request, so a second start is taken as a repeat and does
// nothing; stop has to come first.
TEST(CallRinger, AFailedStartStaysWantedUntilStopped) {
    ToneRig rig;
    MirtRinger ringer(u"mirt_ringer"_s, rig.deps());
    rig.log->failPlay = true;
    await(ringer.start());
    EXPECT_EQ(rig.reasons, QStringList{u"播放 App 內來電鈴聲失敗"_s});
    rig.log->failPlay = false;
    await(ringer.start());  // still wanted: nothing
    EXPECT_TRUE(rig.log->played.isEmpty());
    await(ringer.stop());
    await(ringer.start());
    EXPECT_EQ(rig.log->played.size(), 1);
    // Still the one report from the first failure.
    EXPECT_EQ(rig.reasons.size(), 1);
}

TEST(CallRinger, ADeletedToneFileIsWrittenAgain) {
    ToneRig rig;
    MirtRinger ringer(u"mirt_ringer"_s, rig.deps());
    await(ringer.start());
    await(ringer.stop());
    // Stop leaves the tone file in place, so it is removed by hand to make the next start write it
    // anew.
    ASSERT_TRUE(QFile::remove(rig.privateFile(u"mirt_ringtone.wav"_s)));
    await(ringer.start());
    EXPECT_EQ(QFileInfo(rig.privateFile(u"mirt_ringtone.wav"_s)).size(), 80044);
    EXPECT_EQ(rig.log->played.size(), 2);
}

TEST(CallRinger, FilesPlantedUnderTheToneNamesInTheSharedFolderAreNeverOpened) {
    ToneRig rig;
    const QDir shared(rig.paths.temporaryDir());
    ASSERT_TRUE(shared.mkpath(u"."_s));
    QTemporaryDir elsewhere;
    const QString bait = QDir(elsewhere.path()).filePath(u"bait.wav"_s);
    {
        QFile f(bait);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("planted");
    }
    // Writing to this name would go through the link and change the bait, which is why the bait's
    // content is read back at the end.
    ASSERT_TRUE(QFile::link(bait, shared.filePath(u"mirt_ringtone.wav"_s)));
    {
        QFile f(shared.filePath(u"mirt_ringback.wav"_s));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("planted");
    }
    MirtRinger ringer(u"mirt_ringer"_s, rig.deps());
    MirtRingback ringback(u"mirt_ringback"_s, rig.deps());
    await(ringer.start());
    await(ringback.start());
    // Both sources lie in the private subfolder, although the same file names exist one level up.
    EXPECT_EQ(rig.log->played,
              (QList<QUrl>{QUrl::fromLocalFile(rig.privateFile(u"mirt_ringtone.wav"_s)),
                           QUrl::fromLocalFile(rig.privateFile(u"mirt_ringback.wav"_s))}));
    QFile planted(bait);
    ASSERT_TRUE(planted.open(QIODevice::ReadOnly));
    EXPECT_EQ(planted.readAll(), "planted");
    EXPECT_EQ(QFileInfo(rig.privateFile(u"mirt_ringback.wav"_s)).size(), 96044);
}

TEST(CallRingback, ReleaseDuringACreationLeavesNoPlayerAndTheNextStartMakesOne) {
    ToneRig rig;
    MirtRingback ringback(u"mirt_ringback"_s, rig.deps());
    auto starting = ringback.start();  // the creation waits for the file
    await(ringback.release());
    await(std::move(starting));
    // The release came while the file was awaited, so the creation ended before it reached the
    // factory.
    EXPECT_EQ(rig.log->made, 0);
    await(ringback.start());
    EXPECT_EQ(rig.log->alive, 1);
    EXPECT_EQ(rig.log->played.size(), 1);
    await(ringback.mute());  // mute frees the player as release does
    EXPECT_EQ(rig.log->alive, 0);
    EXPECT_TRUE(rig.reasons.isEmpty());
}

// Unlike the ringer, the ringback forgets a failed start: the next start tries again with no
// release between.
TEST(CallRingback, AFailedCreationIsReportedOnceAndFreesItsPlayer) {
    ToneRig rig;
    MirtRingback ringback(u"mirt_ringback"_s, rig.deps());
    rig.log->failPlay = true;
    await(ringback.start());
    EXPECT_EQ(rig.reasons, QStringList{u"播放撥出回鈴音失敗"_s});
    // The player had been made before play threw, so 0 here means it was freed, not that it never
    // existed.
    EXPECT_EQ(rig.log->alive, 0);
    rig.log->failPlay = false;
    await(ringback.start());  // from scratch
    EXPECT_EQ(rig.log->alive, 1);
    EXPECT_EQ(rig.log->played.size(), 1);
}

}  // namespace
