/*
 * Checks how the meeting device key is obtained: read from the store once, remembered for later
 * calls, and replaced by a new one, which is then written, if the stored text has the wrong shape.
 * The store used here can hold a read at a gate, so that two callers overlap, or make it fail.
 */
#include "features/meeting/data/mirt_meet_device_key.h"
#include "foundation/async/completer.h"
#include "foundation/errors/mirt_error.h"
#include "support/await.h"

#include <QtCore/QRegularExpression>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// A key store whose reads wait for the test's gate and can fail.
struct GatedKeyStore final : MirtMeetDeviceKeyStore {
    std::optional<QString> stored;
    // While empty, reads finish at once; once emplaced, they wait until the test completes it.
    std::optional<Completer<void>> gate;
    bool failRead = false;
    int reads = 0;
    QStringList written;

    QCoro::Task<std::optional<QString>> read() override {
        // Counted before the wait, so a surplus read shows even if it is still held at the gate.
        ++reads;
        if (gate) {
            auto waiting = gate->future();
            co_await std::move(waiting);
        }
        if (failRead) throw MirtError(u"unreadable"_s);
        co_return std::optional<QString>(stored);
    }
    QCoro::Task<void> write(QString key) override {
        written.append(key);
        stored = key;
        co_return;
    }
};

bool looksLikeDeviceKey(const QString& key) {
    return QRegularExpression(mirtMeetDeviceKeyRe).match(key).hasMatch();
}

TEST(MeetDeviceKey, ConcurrentCallersShareOneRead) {
    auto store = std::make_shared<GatedKeyStore>();
    store->gate.emplace();
    MirtMeetDeviceKey key(store);
    auto first = key.get();
    // Both calls begin before the gate opens, so the second has to join the read already under
    // way.
    auto second = key.get();
    store->gate->complete();
    const QString a = await(std::move(first));
    const QString b = await(std::move(second));
    EXPECT_EQ(a, b);
    EXPECT_TRUE(looksLikeDeviceKey(a));
    EXPECT_EQ(store->reads, 1);
    EXPECT_EQ(store->written, QStringList{a});
    // Answered from memory: the read count below stays at 1.
    EXPECT_EQ(await(key.get()), a);
    EXPECT_EQ(store->reads, 1);
}

TEST(MeetDeviceKey, AStoredKeyOfAnotherShapeIsReplacedAndWritten) {
    // Right length but with capitals, one digit short (31), and empty. The empty one is still a
    // stored value, not a missing one.
    for (const auto& bad : {u"0123456789ABCDEF0123456789abcdef"_s, u"0123456789abcdef0123456789abcde"_s,
                            QString()}) {
        auto store = std::make_shared<GatedKeyStore>();
        store->stored = bad;
        MirtMeetDeviceKey key(store);
        const QString got = await(key.get());
        EXPECT_NE(got, bad);
        EXPECT_TRUE(looksLikeDeviceKey(got)) << got.toStdString();
        EXPECT_EQ(store->written, QStringList{got});
    }
    auto good = std::make_shared<GatedKeyStore>();
    good->stored = u"0123456789abcdef0123456789abcdef"_s;
    // The temporary lives until the end of the whole expression, so it outlasts the awaited task.
    EXPECT_EQ(await(MirtMeetDeviceKey(good).get()), *good->stored);
    EXPECT_TRUE(good->written.isEmpty());
}

TEST(MeetDeviceKey, AFailedReadGivesAKeyForThisRunOnly) {
    auto store = std::make_shared<GatedKeyStore>();
    store->failRead = true;
    MirtMeetDeviceKey key(store);
    const QString got = await(key.get());
    EXPECT_TRUE(looksLikeDeviceKey(got));
    // A failed read does not prove that no key is stored, and writing the new one could replace
    // it.
    EXPECT_TRUE(store->written.isEmpty());
    EXPECT_EQ(await(key.get()), got);
}

TEST(MeetDeviceKey, EachByteIsTwoLowerCaseDigits) {
    int next = 0;
    // The byte 10 must keep its leading zero as 0a; fifteen bytes of 255 follow as ff, making 32
    // digits from 16 bytes.
    EXPECT_EQ(mirtMeetNewDeviceKey([&] { return next++ == 0 ? 10 : 255; }),
              u"0affffffffffffffffffffffffffffff"_s);
    EXPECT_NE(mirtMeetNewDeviceKey(), mirtMeetNewDeviceKey());
}

}  // namespace
