#pragma once

#include "features/meeting/logic/live/mirt_meet_live_session.h"
#include "features/meeting/logic/live/mirt_meet_state.h"
#include "features/meeting/models/mirt_meet_minutes.h"
#include "foundation/async/cancel_token.h"
#include "foundation/async/subscription.h"
#include "foundation/state/providers.h"
#include "foundation/state/state_notifier.h"

#include <QCoro/QCoroTask>
#include <QtCore/QRect>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class MirtMeetingApi;

struct MirtMeetMinutesState {
    std::optional<MirtMeetMinutesView> view;
    bool loading = true;
    bool loaded = false;
    QString errorText;
    bool busy = false;       // a session action runs
    bool exporting = false;
    std::optional<MirtMeetNotice> notice;
    qint64 loadSeq = 0;      // loads that ended with a published result or error

    bool operator==(const MirtMeetMinutesState&) const = default;
};

// Hands an exported file to the user: (file name, bytes, the asking control's screen rectangle);
// true when it was handed over.
using MirtMinutesExporter =
    std::function<QCoro::Task<bool>(QString name, QByteArray bytes, std::optional<QRect> origin)>;

// The minutes page: the minutes of one session (the current one, or the one it was opened for),
// following the live session when opened without one; the session actions one at a time (busy);
// the export. Only the newest load publishes; errors never escape.
class MirtMeetMinutesController final : public StateNotifier<MirtMeetMinutesState>,
                                        public std::enable_shared_from_this<MirtMeetMinutesController> {
public:
    struct Deps {
        QString code;
        std::optional<qint64> initialSession;
        std::shared_ptr<MirtMeetingApi> api;
        std::shared_ptr<MirtMeetLiveSessionNotifier> live;  // this meeting's live session
        MirtMinutesExporter exporter;
    };

    // Follows the live session unless opened for one; the first load runs right after this returns.
    static std::shared_ptr<MirtMeetMinutesController> create(Deps deps);
    explicit MirtMeetMinutesController(Deps deps);  // use create()
    ~MirtMeetMinutesController() override;

    QCoro::Task<void> load(std::optional<qint64> session = std::nullopt);
    QCoro::Task<void> refresh();
    QCoro::Task<bool> nextSession();
    QCoro::Task<bool> merge(QList<qint64> picked);
    QCoro::Task<bool> unmerge(qint64 session);
    QCoro::Task<bool> rename(QString name);
    QCoro::Task<void> exportMinutes(std::optional<QRect> origin);

private:
    using Action = std::function<QCoro::Task<void>(MirtMeetMinutesView view)>;
    QCoro::Task<bool> runAction(QString title, Action action);
    QCoro::Task<void> nextSessionAction(MirtMeetMinutesView view);
    void notify(QString text, bool error = false);
    void follow();
    void onDispose() override;

    Deps _deps;
    CancelToken _cancel;
    quint64 _loads = 0;
    MirtMeetNoticeCounter _notices;
    Subscription _liveSub;
    std::optional<qint64> _liveSeq;
    bool _following = false;
};

// "你沒有權限查看這場會議的記錄" for 403, "找不到這場會議" for 404, else mirtErrorText.
QString mirtMinutesLoadErrorText(const std::exception_ptr& error);

// Follows the live session of a meeting code.
extern const ProviderFamily<QString, NotifierProvider<MirtMeetMinutesController>> mirtMeetMinutesControllerProvider;
// Fixed on a session: (code, session).
extern const ProviderFamily<std::pair<QString, qint64>, NotifierProvider<MirtMeetMinutesController>>
    mirtMeetSessionMinutesControllerProvider;
// Writes the file into a fresh folder of the private temporary folder and delivers it.
extern const Provider<MirtMinutesExporter> mirtMinutesExporterProvider;
