#pragma once

#include "features/meeting/logic/live/mirt_meet_state.h"
#include "features/meeting/models/mirt_meeting_rec.h"
#include "features/meeting/models/mirt_meeting_view.h"
#include "foundation/async/cancel_token.h"
#include "foundation/state/providers.h"
#include "foundation/state/state_notifier.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QMap>
#include <QtCore/QSet>

#include <functional>
#include <memory>
#include <optional>

class MirtMeetingApi;

// A transcript fetched for one version of a recording (its updatedAt).
struct MirtRecTranscript {
    QList<MirtTranscriptSegment> segments;
    QString updatedAt;
    bool operator==(const MirtRecTranscript&) const = default;
};

// The recordings page of one meeting. Collections are replaced, never changed in place.
struct MirtRecordingsState {
    std::optional<MirtMeetingView> meeting;
    QList<MirtMeetingRecView> list;
    bool loading = true;
    bool loaded = false;
    QString errorText;
    bool isHost = false;
    std::optional<qint64> retrying;
    QMap<qint64, MirtRecTranscript> transcripts;
    QSet<qint64> transcriptLoading;
    QMap<qint64, QString> transcriptError;
    QSet<qint64> expanded;
    QString query;  // as typed
    std::optional<MirtMeetNotice> notice;

    bool operator==(const MirtRecordingsState&) const = default;

    // The trimmed query is not empty.
    bool searching() const;
    // The recording's own transcript, else the cached one of the same version.
    std::optional<QList<MirtTranscriptSegment>> transcriptOf(const MirtMeetingRecView& recording) const;
    bool isOpen(qint64 id) const;
    qsizetype matchCount() const;

    // A given field replaces its value; retrying may be given as none, which clears it.
    struct Changes {
        std::optional<std::optional<MirtMeetingView>> meeting = {};
        std::optional<QList<MirtMeetingRecView>> list = {};
        std::optional<bool> loading = {};
        std::optional<bool> loaded = {};
        std::optional<QString> errorText = {};
        std::optional<bool> isHost = {};
        std::optional<std::optional<qint64>> retrying = {};
        std::optional<QMap<qint64, MirtRecTranscript>> transcripts = {};
        std::optional<QSet<qint64>> transcriptLoading = {};
        std::optional<QMap<qint64, QString>> transcriptError = {};
        std::optional<QSet<qint64>> expanded = {};
        std::optional<QString> query = {};
        std::optional<MirtMeetNotice> notice = {};
    };
    MirtRecordingsState copyWith(const Changes& changes) const;
};

// Lists a meeting's recordings, fetches transcripts when they are opened or searched (once per
// recording version), re-processes failed ones (one at a time) and forgets expired audio. Loads
// are ordered by a counter: only the newest publishes. Errors never escape its operations.
class MirtRecordingsController final : public StateNotifier<MirtRecordingsState>,
                                       public std::enable_shared_from_this<MirtRecordingsController> {
public:
    struct Deps {
        QString code;
        std::shared_ptr<MirtMeetingApi> api;
        std::function<std::optional<qint64>()> meId;  // the signed-in user
    };

    // A controller whose first load runs right after this returns.
    static std::shared_ptr<MirtRecordingsController> create(Deps deps);
    explicit MirtRecordingsController(Deps deps);  // use create()
    ~MirtRecordingsController() override;

    QCoro::Task<void> load();
    void focus(std::optional<qint64> recordingId);
    void setExpanded(qint64 recordingId, bool expanded);
    void setQuery(QString query);
    QCoro::Task<void> loadTranscript(qint64 recordingId);
    QCoro::Task<void> loadAllTranscripts();
    QCoro::Task<bool> retry(qint64 recordingId);
    void markAudioGone(qint64 recordingId);

private:
    void publish(const MirtRecordingsState::Changes& changes) { setState(state().copyWith(changes)); }
    void spawnTranscript(qint64 id);
    void onDispose() override;

    Deps _deps;
    CancelToken _cancel;
    quint64 _loads = 0;
    MirtMeetNoticeCounter _notices;
    bool _firstListHandled = false;
    std::optional<qint64> _focus;
};

// The list entry for a reply: its transcript dropped, its segment count kept or counted.
MirtMeetingRecView mirtRecListEntry(const MirtMeetingRecView& reply);

// Per meeting code; disposed when nothing watches it, rebuilt with the meetings client.
extern const ProviderFamily<QString, NotifierProvider<MirtRecordingsController>> mirtRecordingsControllerProvider;
// The current local time the recordings page judges retry waits by.
extern const Provider<std::function<QDateTime()>> mirtRecClockProvider;
