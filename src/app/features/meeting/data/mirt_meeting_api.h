#pragma once

#include "features/meeting/models/mirt_meet_minutes.h"
#include "features/meeting/models/mirt_meeting_body.h"
#include "features/meeting/models/mirt_meeting_rec.h"
#include "features/meeting/models/mirt_meeting_view.h"
#include "foundation/async/cancel_token.h"
#include "foundation/state/providers.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class ApiClient;

// The client of every /api/mirt/meetings endpoint over the shared HTTP client. Records are read
// leniently from the answer's "data" (a body that is no JSON object fails with
// "伺服器回應格式錯誤"). Every operation first checks the code: one that is not a meeting code
// ("../x", upper case, the wrong length) fails with MirtArgumentError "會議碼格式不符" before any
// request, since a code is put into the path and "." or ".." would turn the request into
// another endpoint. Join bodies carry the passcode and the device key; neither is logged.
class MirtMeetingApi {
public:
    explicit MirtMeetingApi(std::shared_ptr<ApiClient> client);
    virtual ~MirtMeetingApi() = default;

    using Cancel = std::optional<CancelToken>;

    virtual QCoro::Task<QList<MirtMeetingView>> list(Cancel cancel = {});
    virtual QCoro::Task<MirtMeetingView> get(QString code, Cancel cancel = {});
    virtual QCoro::Task<MirtMeetingPublicInfo> info(QString code, Cancel cancel = {});
    virtual QCoro::Task<MirtMeetingView> create(MirtMeetingBody body, Cancel cancel = {});
    virtual QCoro::Task<MirtMeetingView> update(QString code, MirtMeetingBody body, Cancel cancel = {});
    // Saved as directory + "/meeting-" + code + ".ics" (replacing one there); answers the path.
    virtual QCoro::Task<QString> downloadIcs(QString code, QString directory, Cancel cancel = {});
    // The body has "passcode" when it is non-empty, then "device" when it is non-empty.
    virtual QCoro::Task<MirtMeetingJoinRes> join(QString code, QString device, QString passcode,
                                                 Cancel cancel = {});
    virtual QCoro::Task<void> end(QString code, Cancel cancel = {});
    virtual QCoro::Task<MirtMeetingRecordingRes> setRecording(QString code, bool on, Cancel cancel = {});
    // The raise time the server answers (decimal milliseconds), "" when it sent none.
    virtual QCoro::Task<QString> hand(QString code, bool up, QString identity, Cancel cancel = {});
    // action is "admit", "remove" or "mute"; any other fails before a request.
    virtual QCoro::Task<void> hostAction(QString code, QString action, QString identity, Cancel cancel = {});
    virtual QCoro::Task<QList<MirtMeetingRecView>> recordings(QString code, Cancel cancel = {});
    virtual QCoro::Task<MirtMeetingRecView> recording(QString code, qint64 id, Cancel cancel = {});
    virtual QCoro::Task<MirtMeetingRecView> retry(QString code, qint64 id, Cancel cancel = {});
    // Streamed into directory + "/mirt-rec-<code>-<id>.part" (600 s without data fails), then
    // renamed to the extension mirtRecAudioExt finds in the answer's headers; answers the path.
    // Nothing is left behind when it fails.
    virtual QCoro::Task<QString> downloadAudio(QString code, qint64 id, QString directory, Cancel cancel = {});

    // Minutes and sessions. session none asks for the current one.
    virtual QCoro::Task<MirtMeetMinutesView> minutes(QString code, std::optional<qint64> session, Cancel cancel = {});
    // The Markdown document of a session, named by the answer's disposition (mirtMeetExportFileName),
    // else mirtMeetExportFallbackName(title, session).
    virtual QCoro::Task<MirtMeetMinutesFile> exportMinutes(QString code, qint64 session, QString title,
                                                           Cancel cancel = {});
    // session: the one the caller means to close ({} when none).
    virtual QCoro::Task<MirtMeetNextSessionRes> nextSession(QString code, std::optional<qint64> session,
                                                            Cancel cancel = {});
    virtual QCoro::Task<QList<MirtMeetSessionView>> mergeSessions(QString code, qint64 session, QList<qint64> from,
                                                                  Cancel cancel = {});
    virtual QCoro::Task<QList<MirtMeetSessionView>> unmergeSession(QString code, qint64 session, Cancel cancel = {});
    // name none clears it.
    virtual QCoro::Task<MirtMeetSessionView> renameSession(QString code, qint64 session, std::optional<QString> name,
                                                           Cancel cancel = {});

private:
    std::shared_ptr<ApiClient> _client;
};

// "mp3", "m4a", "mp4" or "ogg": a file name's extension in the disposition when it is one of
// those four, else by the content type ("audio/ogg" and "audio/opus" give "ogg", "audio/mpeg"
// "mp3", anything else "m4a").
QString mirtRecAudioExt(const QString& contentDisposition, const QString& contentType);

// Rebuilt with the shared HTTP client.
extern const Provider<std::shared_ptr<MirtMeetingApi>> mirtMeetingApiProvider;
