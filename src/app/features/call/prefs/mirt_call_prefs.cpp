#include "features/call/prefs/mirt_call_prefs.h"

#include "features/call/prefs/mirt_muted_rooms_text.h"
#include "foundation/async/completer.h"
#include "platform/preferences/preferences_store.h"


using namespace Qt::StringLiterals;

namespace {

const QString kCallHeartbeatKey = u"mirt_call_heartbeat"_s;
const QString kAppEndedKey = u"mirt_callkit_app_ended"_s;
const QString kMutedRoomsKey = u"mirt_muted_rooms"_s;
const QString kBuzzMutedRoomsKey = u"mirt_buzz_muted_rooms"_s;

// The end of the marks chain: each consume waits for the one before it.
std::optional<Completer<void>>& appEndedMarksTail() {
    static std::optional<Completer<void>> tail;
    return tail;
}

}  // namespace

QCoro::Task<void> mirtWriteCallHeartbeat(std::shared_ptr<PreferencesStore> store,
                                         std::optional<MirtCallTime> time) {
    // A missed write only makes the heartbeat look older; nothing is worth reporting.
    try {
        if (!store) co_return;
        if (time) {
            const auto ms = std::chrono::floor<std::chrono::milliseconds>(*time);
            auto writing = store->setInt(kCallHeartbeatKey, ms.time_since_epoch().count());
            co_await std::move(writing);
        } else {
            auto removing = store->remove(kCallHeartbeatKey);
            co_await std::move(removing);
        }
    } catch (const std::exception&) {
    }
}

QCoro::Task<bool> mirtCallkitConsumeAppEnded(std::shared_ptr<PreferencesStore> store, qint64 callId) {
    auto previous = appEndedMarksTail();
    Completer<void> mine;
    appEndedMarksTail() = mine;
    if (previous) {
        auto waiting = previous->future();  // never fails: each link completes plainly
        co_await std::move(waiting);
    }
    bool consumed = false;
    try {
        const QString id = QString::number(callId);
        QStringList marks = store ? store->getStringList(kAppEndedKey).value_or(QStringList()) : QStringList();
        if (marks.contains(id)) {
            marks.removeAll(id);
            auto writing = store->setStringList(kAppEndedKey, marks);
            co_await std::move(writing);
            consumed = true;
        }
    } catch (const std::exception&) {
        consumed = false;  // unknown: the decline is treated as the user's
    }
    mine.complete();
    co_return consumed;
}

std::optional<QJsonObject> mirtReadMutedRooms(const PreferencesStore& store) {
    const auto text = store.getString(kMutedRoomsKey);
    if (!text) return std::nullopt;
    return mirtMutedRoomsFromText(*text);
}

QCoro::Task<void> mirtClearMutedRooms(std::shared_ptr<PreferencesStore> store) {
    // Sign-out goes on whatever happens here; a room left muted only mutes a later session.
    try {
        if (!store) co_return;
        auto first = store->remove(kMutedRoomsKey);
        co_await std::move(first);
        auto second = store->remove(kBuzzMutedRoomsKey);
        co_await std::move(second);
    } catch (const std::exception&) {
    }
}
