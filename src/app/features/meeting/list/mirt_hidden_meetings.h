#pragma once

#include "features/meeting/models/mirt_meeting_view.h"
#include "foundation/state/providers.h"
#include "foundation/state/state_notifier.h"

#include <QtCore/QStringList>

#include <memory>
#include <optional>

class PreferencesStore;

// The ended meetings the signed-in user removed from the list on this device: entries
// "code|endedAt", oldest first, at most 500 (the most recently hidden kept), stored under
// "mirt_meeting_hidden_v2_<user id>". A meeting that restarts and ends again has a new entry and
// shows again. Without a user or a reachable store the list lives in memory only; a failed write
// is reported and the new list kept.
class MirtHiddenMeetings final : public StateNotifier<QStringList>,
                                 public std::enable_shared_from_this<MirtHiddenMeetings> {
public:
    static constexpr qsizetype maxEntries = 500;

    // store may be null (unreachable).
    MirtHiddenMeetings(std::optional<qint64> userId, std::shared_ptr<PreferencesStore> store);

    static QString prefsKey(qint64 userId);

    // Adds the entries not yet hidden; stores nothing when there are none.
    void hide(const QStringList& entries);
    // Removes the entries; stores only when one of them was hidden.
    void unhide(const QStringList& entries);

private:
    void save(QStringList list);

    std::optional<qint64> _userId;
    std::shared_ptr<PreferencesStore> _store;
};

// "code|endedAt" ("" for no end).
QString mirtMeetingHiddenEntry(const MirtMeetingView& meeting);
// Ended and not upcoming: only such meetings are ever hidden.
bool mirtMeetingHideable(const MirtMeetingView& meeting);
// The meetings without the hideable ones whose entry is hidden.
QList<MirtMeetingView> mirtMeetingsWithoutHidden(const QList<MirtMeetingView>& meetings, const QStringList& hidden);

// For the container's life; rebuilt when the signed-in user changes.
extern const NotifierProvider<MirtHiddenMeetings> mirtHiddenMeetingsProvider;
