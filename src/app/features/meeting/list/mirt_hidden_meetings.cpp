/*
 * Keeps the signed-in user's list of hidden ended meetings and filters the meeting list by it. The
 * stored list is read once, at construction; hide and unhide each compute a whole new list from
 * the current state and pass it to save, which publishes it first and writes it afterwards in a
 * spawned task. mirtMeetingsWithoutHidden matches a meeting by building its entry string again, so
 * a change to the entry format would orphan entries already stored.
 */
#include "features/meeting/list/mirt_hidden_meetings.h"

#include "core/providers/app_providers.h"
#include "core/utils/error_reporter.h"
#include "features/meeting/list/mirt_meetings_controller.h"
#include "features/meeting/logic/mirt_meeting_rules.h"
#include "foundation/async/spawn.h"
#include "platform/preferences/preferences_store.h"

#include <QtCore/QSet>

using namespace Qt::StringLiterals;

namespace {

QStringList hiddenStoredList(const std::optional<qint64>& userId, const std::shared_ptr<PreferencesStore>& store) {
    if (!userId || !store) return {};
    try {
        return store->getStringList(MirtHiddenMeetings::prefsKey(*userId)).value_or(QStringList());
    } catch (const std::exception&) {
        return {};  // an unreadable store: hidden entries live in memory only
    }
}

// Takes its arguments by value, since the write may still be running after save has returned.
QCoro::Task<void> hiddenWrite(std::shared_ptr<PreferencesStore> store, QString key, QStringList list) {
    // C++ forbids co_await inside a catch handler, so the exception is carried out of it and
    // reported below.
    std::exception_ptr failure;
    try {
        auto write = store->setStringList(std::move(key), std::move(list));
        co_await std::move(write);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    auto report = ErrorReporter::nonFatal(failure, QString(), u"已結束會議隱藏清單寫入失敗"_s);
    co_await std::move(report);
}

}  // namespace

// The base class is initialised before the members, so the list is read while store is still set;
// the move into _store comes later.
MirtHiddenMeetings::MirtHiddenMeetings(std::optional<qint64> userId, std::shared_ptr<PreferencesStore> store)
    : StateNotifier(hiddenStoredList(userId, store)), _userId(userId), _store(std::move(store)) {}

QString MirtHiddenMeetings::prefsKey(qint64 userId) { return u"mirt_meeting_hidden_v2_"_s + QString::number(userId); }

void MirtHiddenMeetings::hide(const QStringList& entries) {
    QSet<QString> present(state().cbegin(), state().cend());
    QStringList added;
    for (const auto& entry : entries) {
        // The set also takes in each new entry, so a duplicate within the argument is added once.
        if (present.contains(entry)) continue;
        present.insert(entry);
        added.append(entry);
    }
    if (added.isEmpty()) return;
    QStringList next = state() + added;
    // Cuts from the front, where the oldest are: 499 entries plus 3 new make 502, and mid(2)
    // leaves the last 500.
    if (next.size() > maxEntries) next = next.mid(next.size() - maxEntries);
    save(std::move(next));
}

void MirtHiddenMeetings::unhide(const QStringList& entries) {
    const QSet<QString> gone(entries.cbegin(), entries.cend());
    QStringList next;
    for (const auto& entry : state()) {
        if (!gone.contains(entry)) next.append(entry);
    }
    // The loop can only drop entries, so an equal size means nothing changed.
    if (next.size() == state().size()) return;
    save(std::move(next));
}

void MirtHiddenMeetings::save(QStringList list) {
    if (!mounted()) return;
    setState(list);
    if (!_userId || !_store) return;
    // Each write carries the full list, so it doesn't depend on an earlier one having succeeded.
    mirtSpawn(hiddenWrite(_store, prefsKey(*_userId), std::move(list)), u"hidden meetings: write"_s);
}

QString mirtMeetingHiddenEntry(const MirtMeetingView& meeting) {
    return meeting.code + u'|' + meeting.endedAt.value_or(QString());
}

bool mirtMeetingHideable(const MirtMeetingView& meeting) {
    return meeting.status == MirtMeetingStatus::ended && !mirtMeetingIsUpcoming(meeting);
}

QList<MirtMeetingView> mirtMeetingsWithoutHidden(const QList<MirtMeetingView>& meetings, const QStringList& hidden) {
    if (hidden.isEmpty()) return meetings;
    const QSet<QString> set(hidden.cbegin(), hidden.cend());
    QList<MirtMeetingView> out;
    for (const auto& m : meetings) {
        // The entry alone isn't enough: a meeting that is no longer ended stays visible even if
        // its entry is in the list.
        if (mirtMeetingHideable(m) && set.contains(mirtMeetingHiddenEntry(m))) continue;
        out.append(m);
    }
    return out;
}

const NotifierProvider<MirtHiddenMeetings> mirtHiddenMeetingsProvider(u"mirtHiddenMeetingsProvider"_s, [](Ref ref) {
    // Watched rather than read, so a change of user builds a new notifier that loads that user's
    // own list.
    const std::optional<qint64> userId = ref.watch(mirtMeetingMeIdProvider);
    std::shared_ptr<PreferencesStore> store;
    try {
        store = ref.read(preferencesStoreProvider);
    } catch (const std::exception&) {
        store.reset();  // no store handed in: memory only
    }
    return std::make_shared<MirtHiddenMeetings>(userId, std::move(store));
});
