/*
 * Provides a random key for this device, kept in the preferences. The first get() starts a load,
 * and callers arriving during it wait for the same one, so they can't end up with different keys.
 * Afterwards the key is answered from memory.
 */
#include "features/meeting/data/mirt_meet_device_key.h"

#include "foundation/async/async_utils.h"
#include "platform/preferences/preferences_store.h"

#include <QtCore/QRandomGenerator>
#include <QtCore/QRegularExpression>

using namespace Qt::StringLiterals;

const QString mirtMeetDeviceKeyRe = u"^[0-9a-f]{32}$"_s;

QString mirtMeetNewDeviceKey(const std::function<int()>& drawByte) {
    // Only the secure source: a generator seeded from the time would make keys others can guess.
    QByteArray bytes(16, '\0');
    for (auto& b : bytes) {
        const int v = drawByte ? drawByte() : int(QRandomGenerator::system()->bounded(256));
        // Two hex digits come from one byte, 10 giving "0a", so 16 bytes make the 32 characters
        // the pattern asks for.
        b = static_cast<char>(v & 0xff);
    }
    return QString::fromLatin1(bytes.toHex());
}

QCoro::Task<std::optional<QString>> MirtMeetDeviceKeyPrefs::read() {
    co_return _store->getString(key);
}

QCoro::Task<void> MirtMeetDeviceKeyPrefs::write(QString value) {
    auto writing = _store->setString(key, std::move(value));
    co_await std::move(writing);
}

// Shared with the running load, which therefore stays valid if the MirtMeetDeviceKey goes away
// first.
struct MirtMeetDeviceKey::State {
    std::shared_ptr<MirtMeetDeviceKeyStore> store;
    std::optional<QString> key;
    std::optional<SharedTask<QString>> loading;
};

namespace {

bool isDeviceKey(const QString& text) {
    static const QRegularExpression re(mirtMeetDeviceKeyRe);
    return re.match(text).hasMatch();
}

QCoro::Task<QString> loadDeviceKey(std::shared_ptr<MirtMeetDeviceKey::State> s) {
    std::optional<QString> stored;
    bool readFailed = false;
    try {
        auto reading = s->store->read();
        stored = co_await std::move(reading);
    } catch (const std::exception&) {
        readFailed = true;  // this run gets a key of its own; the next run reads again
    }
    QString key;
    if (!readFailed && stored && isDeviceKey(*stored)) {
        key = *stored;
    } else {
        key = mirtMeetNewDeviceKey();
        // After a failed read a good key may still be stored, and writing would replace it.
        if (!readFailed) {
            try {
                auto writing = s->store->write(key);
                co_await std::move(writing);
            } catch (const std::exception&) {
                // Kept for this run; the next run makes another.
            }
        }
    }
    // Set before loading is cleared, so get() finds one or the other.
    s->key = key;
    s->loading.reset();
    co_return key;
}

}  // namespace

MirtMeetDeviceKey::MirtMeetDeviceKey(std::shared_ptr<MirtMeetDeviceKeyStore> store)
    : _s(std::make_shared<State>()) {
    _s->store = std::move(store);
}

QCoro::Task<QString> MirtMeetDeviceKey::get() {
    if (_s->key) co_return QString(*_s->key);
    if (!_s->loading) {
        SharedTask<QString> load(loadDeviceKey(_s));
        // The load may finish without suspending and has then already cleared loading; storing it
        // now would leave a finished task behind.
        if (load.isDone()) co_return QString(*_s->key);
        _s->loading = load;
    }
    auto waiting = _s->loading->get();
    co_return co_await std::move(waiting);
}
