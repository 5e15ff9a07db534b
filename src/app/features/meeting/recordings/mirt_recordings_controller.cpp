/*
 * Keeps the state of one meeting's recordings page: the list, which entries are open, the search
 * and the transcripts. load() fetches meeting and list together, picks what to open the first
 * time, then starts the transcripts that are needed; opening, focusing and searching all lead to
 * loadTranscript(), which skips what is already there or under way. List entries carry no
 * transcript after a single-recording reply, as the segments go into a map keyed by id and checked
 * by version. Changes are made on copies and published whole, and state is read afresh after a
 * wait because other operations may have published meanwhile.
 */
#include "features/meeting/recordings/mirt_recordings_controller.h"

#include "features/meeting/data/mirt_meeting_api.h"
#include "features/meeting/list/mirt_meetings_controller.h"
#include "features/meeting/logic/mirt_rec_texts.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/async/spawn.h"
#include "foundation/text/text.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>

#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// An unknown count is treated as zero, so no transcript is requested for such a recording.
qint64 recSegmentCount(const MirtMeetingRecView& r) { return r.segmentCount.value_or(0); }

// The meeting or none: its failure is not the page's.
QCoro::Task<std::optional<MirtMeetingView>> recFetchMeeting(std::shared_ptr<MirtMeetingApi> api, QString code,
                                                           CancelToken cancel) {
    try {
        auto request = api->get(code, cancel);
        MirtMeetingView meeting = co_await std::move(request);
        co_return meeting;
    } catch (...) {
        co_return std::nullopt;
    }
}

// Holds either the list or the failure, so load() can tell an empty list from a failed request.
struct RecListResult {
    std::optional<QList<MirtMeetingRecView>> list;
    std::exception_ptr failure;
};

// Turns a throw into a value, which lets load() await this after the meeting and still publish the
// meeting when the list failed.
QCoro::Task<RecListResult> recFetchList(std::shared_ptr<MirtMeetingApi> api, QString code, CancelToken cancel) {
    RecListResult out;
    try {
        auto request = api->recordings(code, cancel);
        out.list = co_await std::move(request);
    } catch (...) {
        out.failure = std::current_exception();
    }
    co_return out;
}

}  // namespace

bool MirtRecordingsState::searching() const { return !mirtTrimmed(query).isEmpty(); }

// The version check makes a cached transcript lapse by itself: once a reload brings a different
// updatedAt, this returns none and loadTranscript() fetches again.
std::optional<QList<MirtTranscriptSegment>> MirtRecordingsState::transcriptOf(const MirtMeetingRecView& r) const {
    if (r.transcript) return r.transcript;
    const auto it = transcripts.constFind(r.id);
    if (it != transcripts.cend() && it->updatedAt == r.updatedAt) return it->segments;
    return std::nullopt;
}

// A search shows every recording open without touching the expanded set, so the earlier choice
// returns when the search ends.
bool MirtRecordingsState::isOpen(qint64 id) const { return searching() || expanded.contains(id); }

qsizetype MirtRecordingsState::matchCount() const {
    if (!searching()) return 0;
    qsizetype total = 0;
    for (const auto& r : list) {
        // Recordings whose transcript has not arrived add nothing yet, so the total can grow while
        // a search is loading them.
        if (const auto segments = transcriptOf(r)) total += mirtRecMatchCount(*segments, query);
    }
    return total;
}

MirtRecordingsState MirtRecordingsState::copyWith(const Changes& c) const {
    MirtRecordingsState s = *this;
    // Unlike retrying, a meeting given as none keeps the old value, so a known meeting cannot be
    // cleared this way.
    if (c.meeting && *c.meeting) s.meeting = *c.meeting;
    if (c.list) s.list = *c.list;
    if (c.loading) s.loading = *c.loading;
    if (c.loaded) s.loaded = *c.loaded;
    if (c.errorText) s.errorText = *c.errorText;
    if (c.isHost) s.isHost = *c.isHost;
    if (c.retrying) s.retrying = *c.retrying;
    if (c.transcripts) s.transcripts = *c.transcripts;
    if (c.transcriptLoading) s.transcriptLoading = *c.transcriptLoading;
    if (c.transcriptError) s.transcriptError = *c.transcriptError;
    if (c.expanded) s.expanded = *c.expanded;
    if (c.query) s.query = *c.query;
    if (c.notice) s.notice = *c.notice;
    return s;
}

// Without a count in the reply, one is taken from the transcript before it is dropped: 12 segments
// give 12, an empty transcript gives 0, and no transcript leaves the count unknown.
MirtMeetingRecView mirtRecListEntry(const MirtMeetingRecView& reply) {
    std::optional<qint64> count = reply.segmentCount;
    if (!count && reply.transcript) count = reply.transcript->size();
    MirtMeetingRecView entry = reply;
    entry.transcript = std::nullopt;
    entry.segmentCount = count;
    return entry;
}

// The first load is queued on the event loop because load() calls shared_from_this(), which works
// only once a shared pointer owns the controller. The queued call holds it weakly, so a controller
// dropped before then is not loaded.
std::shared_ptr<MirtRecordingsController> MirtRecordingsController::create(Deps deps) {
    auto controller = std::make_shared<MirtRecordingsController>(std::move(deps));
    std::weak_ptr<MirtRecordingsController> weak = controller;
    // After the build, not within it.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak] {
            if (auto self = weak.lock()) mirtSpawn(self->load(), u"recordings: first load"_s);
        },
        Qt::QueuedConnection);
    return controller;
}

MirtRecordingsController::MirtRecordingsController(Deps deps)
    : StateNotifier(MirtRecordingsState{}), _deps(std::move(deps)) {}

MirtRecordingsController::~MirtRecordingsController() { _cancel.cancel(u"disposed"_s); }

void MirtRecordingsController::onDispose() { _cancel.cancel(u"disposed"_s); }

// Fetches meeting and list, and publishes both in one step. Only a failed list shows as an error;
// a failed meeting fetch goes unreported.
QCoro::Task<void> MirtRecordingsController::load() {
    if (!mounted()) co_return;
    auto self = shared_from_this();
    // If load 2 starts while load 1 waits, load 1 finds _loads at 2 and leaves; clearing the
    // loading flag is then up to load 2.
    const quint64 load = ++_loads;
    publish({.loading = true, .errorText = QString()});
    // Both at once; each catches its own failure.
    auto meetingTask = recFetchMeeting(_deps.api, _deps.code, _cancel);
    auto listTask = recFetchList(_deps.api, _deps.code, _cancel);
    std::optional<MirtMeetingView> fetched = co_await std::move(meetingTask);
    RecListResult result = co_await std::move(listTask);
    if (!mounted() || load != _loads) co_return;

    // When the meeting could not be fetched, the one already shown stays.
    const std::optional<MirtMeetingView> meeting = fetched ? fetched : state().meeting;
    const std::optional<qint64> me = _deps.meId ? _deps.meId() : std::nullopt;
    // An unknown meeting or user counts as not being the host.
    const bool isHost = meeting && me && meeting->hostId == *me;
    // The previous list and the loaded flag stay as they were; only the error text is added.
    if (!result.list) {
        publish({.meeting = meeting, .loading = false, .errorText = mirtRecLoadErrorText(result.failure), .isHost = isHost});
        co_return;
    }
    MirtRecordingsState next = state().copyWith(
        {.meeting = meeting, .list = *result.list, .loading = false, .loaded = true, .isHost = isHost});
    // Chooses what is open once, at the first list that has entries; an empty list leaves the
    // choice to a later load. A focused id opens only if it is in the list, so focus 7 with
    // entries 3 and 5 opens nothing, while without a focus the first entry opens.
    if (!_firstListHandled && !result.list->isEmpty()) {
        _firstListHandled = true;
        std::optional<qint64> open;
        if (_focus) {
            for (const auto& r : std::as_const(*result.list)) {
                if (r.id == *_focus) open = r.id;
            }
        } else {
            open = result.list->first().id;
        }
        if (open) next.expanded = QSet<qint64>{*open};
    }
    setState(std::move(next));
    const bool all = state().searching();
    // Loops over a copy, since loadTranscript() publishes a new state before its first wait and
    // would replace the list being walked.
    for (const auto& r : QList<MirtMeetingRecView>(state().list)) {
        if (recSegmentCount(r) >= 1 && (all || state().expanded.contains(r.id))) spawnTranscript(r.id);
    }
}

void MirtRecordingsController::spawnTranscript(qint64 id) {
    mirtSpawn(loadTranscript(id), u"recordings: transcript"_s);
}

// Before the first list has been handled the id is only remembered, and load() opens it.
// Afterwards the entry is opened here at once and the others stay open; an id not in the list
// changes nothing.
void MirtRecordingsController::focus(std::optional<qint64> id) {
    if (!id) return;
    _focus = id;
    if (!_firstListHandled || !mounted()) return;
    for (const auto& r : state().list) {
        if (r.id != *id) continue;
        QSet<qint64> expanded = state().expanded;
        expanded.insert(*id);
        publish({.expanded = expanded});
        spawnTranscript(*id);
        return;
    }
}

void MirtRecordingsController::setExpanded(qint64 id, bool expanded) {
    if (!mounted()) return;
    // Comes before the search check, so opening an entry during a search still fetches its
    // transcript.
    if (expanded) spawnTranscript(id);
    if (state().searching()) return;  // the open set outside the search stays as it was
    QSet<qint64> next = state().expanded;
    if (expanded) {
        next.insert(id);
    } else {
        next.remove(id);
    }
    publish({.expanded = next});
}

void MirtRecordingsController::setQuery(QString query) {
    if (!mounted() || query == state().query) return;
    publish({.query = query});
    // Spaces alone are stored as the query but start no fetches.
    if (state().searching()) mirtSpawn(loadAllTranscripts(), u"recordings: search"_s);
}

// QCoro tasks run as soon as they are called, so the requests are all under way before the first
// is awaited. loadTranscript() keeps its request failures to itself, so one failed transcript does
// not stop the wait for the rest.
QCoro::Task<void> MirtRecordingsController::loadAllTranscripts() {
    if (!mounted()) co_return;
    auto self = shared_from_this();
    std::vector<QCoro::Task<void>> fetches;
    for (const auto& r : QList<MirtMeetingRecView>(state().list)) {
        if (recSegmentCount(r) > 0) fetches.push_back(loadTranscript(r.id));
    }
    for (auto& fetch : fetches) co_await std::move(fetch);
}

// Fetches one transcript and caches it with its version. Callers may ask freely: an unknown id, a
// recording without segments, a cached transcript or a fetch already running ends the call at
// once.
QCoro::Task<void> MirtRecordingsController::loadTranscript(qint64 id) {
    if (!mounted()) co_return;
    auto self = shared_from_this();
    // This reference and the pointer below look into the current state, so they are used only up
    // to the publish() that replaces it.
    const MirtRecordingsState& s = state();
    const MirtMeetingRecView* recording = nullptr;
    for (const auto& r : s.list) {
        if (r.id == id) recording = &r;
    }
    if (!recording || recSegmentCount(*recording) <= 0 || s.transcriptOf(*recording) || s.transcriptLoading.contains(id)) {
        co_return;
    }
    QSet<qint64> loading = s.transcriptLoading;
    loading.insert(id);
    QMap<qint64, QString> errors = s.transcriptError;
    // An error from an earlier attempt goes away as the new one starts.
    errors.remove(id);
    publish({.transcriptLoading = loading, .transcriptError = errors});

    std::optional<MirtMeetingRecView> reply;
    std::exception_ptr failure;
    try {
        auto request = _deps.api->recording(_deps.code, id, _cancel);
        reply = co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!mounted()) co_return;
    if (reply) {
        // Copied from the state after the wait: if transcripts 3 and 5 load together, writing back
        // a copy taken before it would lose whichever finished first.
        QMap<qint64, MirtRecTranscript> transcripts = state().transcripts;
        // A reply without a transcript is stored as an empty list, so it counts as fetched and is
        // not asked for again in this version.
        transcripts.insert(id, MirtRecTranscript{reply->transcript.value_or(QList<MirtTranscriptSegment>()),
                                                 reply->updatedAt});
        QList<MirtMeetingRecView> list = state().list;
        for (auto& r : list) {
            // The entry takes the same reply's updatedAt; if the server's version had moved on,
            // the old entry would not match the cache and transcriptOf() would find nothing.
            if (r.id == id) r = mirtRecListEntry(*reply);
        }
        publish({.list = list, .transcripts = transcripts});
    } else {
        QMap<qint64, QString> failed = state().transcriptError;
        failed.insert(id, mirtRecLoadErrorText(failure));
        publish({.transcriptError = failed});
    }
    // Cleared only after the result or error is published, so there is no state in between with
    // neither.
    QSet<qint64> done = state().transcriptLoading;
    done.remove(id);
    publish({.transcriptLoading = done});
}

// One retry runs at a time for the whole page, whichever recording it is for. The result is true
// only when the server accepted the request and the controller was still mounted; a refusal gives
// false and an error notice.
QCoro::Task<bool> MirtRecordingsController::retry(qint64 id) {
    if (!mounted() || state().retrying) co_return false;
    auto self = shared_from_this();
    publish({.retrying = std::optional<qint64>(id)});
    bool accepted = false;
    try {
        auto request = _deps.api->retry(_deps.code, id, _cancel);
        const MirtMeetingRecView reply = co_await std::move(request);
        if (mounted()) {
            QList<MirtMeetingRecView> list = state().list;
            for (auto& r : list) {
                if (r.id == id) r = mirtRecListEntry(reply);
            }
            publish({.list = list, .notice = _notices.next(u"已重新排入處理，完成後會更新逐字稿與摘要"_s)});
            accepted = true;
        }
    } catch (...) {
        if (mounted()) {
            publish({.notice = _notices.next(u"無法重試："_s + mirtRecRetryErrorText(std::current_exception()), true)});
        }
    }
    // The outer optional says the field is given and the inner one is none, which clears it. A
    // plain nullopt would mean not given and leave retrying set, blocking later retries.
    if (mounted()) publish({.retrying = std::optional<std::optional<qint64>>(std::optional<qint64>())});
    co_return accepted;
}

// Changes only the local list, without a request; the next successful load() replaces it with the
// server's entries.
void MirtRecordingsController::markAudioGone(qint64 id) {
    if (!mounted()) return;
    QList<MirtMeetingRecView> list = state().list;
    for (auto& r : list) {
        if (r.id == id) r.hasAudio = false;
    }
    publish({.list = list});
}

const ProviderFamily<QString, NotifierProvider<MirtRecordingsController>> mirtRecordingsControllerProvider(
    u"mirtRecordingsControllerProvider"_s,
    [](Ref ref, QString code) {
        MirtRecordingsController::Deps deps;
        deps.code = std::move(code);
        deps.api = ref.watch(mirtMeetingApiProvider);
        // Read once when the controller is built, so meId keeps returning this value for the
        // controller's lifetime.
        const std::optional<qint64> me = ref.read(mirtMeetingMeIdProvider);
        deps.meId = [me] { return me; };
        return MirtRecordingsController::create(std::move(deps));
    },
    ProviderLifetime::autoDispose);

// Gives out a function rather than a time, so each call reads the clock anew.
const Provider<std::function<QDateTime()>> mirtRecClockProvider(u"mirtRecClockProvider"_s, [](Ref) {
    return std::function<QDateTime()>([] { return MirtClock::system().now().toLocalTime(); });
});
