/*
 * Maps each meeting operation to one HTTP request and turns the answer into a typed record, a
 * list, a text or a saved file. The usual path is to check the code, build the path and any JSON
 * body, await the shared client and unwrap the answer's data. Small helpers hold the steps the
 * operations have in common, so a change there reaches many endpoints at once. The two file
 * downloads write to a caller's folder, while exported minutes come back as bytes with a name. The
 * only state kept between calls is the client.
 */
#include "features/meeting/data/mirt_meeting_api.h"

#include "core/network/api_client.h"
#include "core/network/api_error.h"
#include "core/network/api_providers.h"
#include "features/meeting/data/mirt_meet_envelope.h"
#include "features/meeting/data/mirt_meet_export_name.h"
#include "features/meeting/models/mirt_meeting_code.h"
#include "foundation/errors/mirt_argument_error.h"
#include "foundation/records/json_writer.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>

using namespace Qt::StringLiterals;

namespace {

// Ten minutes, used for audio downloads alone; other requests keep the receive timeout that
// ApiOptions starts with.
constexpr qint64 kMeetAudioReceiveTimeoutMs = 600'000;

// Builds fresh options per call, so a query, timeout or response type set by one operation cannot
// carry over into another.
ApiOptions meetOptions(std::optional<CancelToken> cancel) {
    ApiOptions options;
    options.cancelToken = std::move(cancel);
    return options;
}

// Refuses before any request: a code goes into the path (and into file names).
void meetCheckCode(const QString& code) {
    // The callers are coroutines, so this reaches their caller when the task is awaited, not from
    // the call expression itself.
    if (!mirtIsMeetingCode(code)) throw MirtArgumentError(u"會議碼格式不符"_s);
}

// Only the code is percent-encoded; rest is appended as it stands, so callers must pass literals,
// numbers or text they have already checked. A code c with "/ics" gives
// "/api/mirt/meetings/c/ics".
QString meetPath(const QString& code, const QString& rest = {}) {
    return u"/api/mirt/meetings/"_s + QString::fromLatin1(QUrl::toPercentEncoding(code)) + rest;
}

// R needs a static fromJson that takes a JSON object. Data of another kind, such as an array or
// null, reaches it as an empty object.
template <class R>
R meetRecordOf(const ApiResponse& response) {
    return R::fromJson(mirtApiMap(mirtApiData(response)));
}

// Writes one boolean, and the identity only when there is one: {"on":true} for recording,
// {"up":true,"identity":"x"} for a hand raised with identity "x". An empty identity leaves the key
// out instead of sending "".
QByteArray meetFlagBody(QStringView key, bool on, const QString& identity = {}) {
    MirtJsonWriter w;
    w.beginObject();
    w.key(key);
    w.value(on);
    if (!identity.isEmpty()) {
        w.key(u"identity");
        w.value(identity);
    }
    w.endObject();
    return w.toUtf8();
}

// Creates the folder and its parents first. The name is joined unchanged, so callers must have
// checked the code that goes into it.
QString meetTargetIn(const QString& directory, const QString& name) {
    QDir().mkpath(directory);
    return QDir(directory).filePath(name);
}

}  // namespace

MirtMeetingApi::MirtMeetingApi(std::shared_ptr<ApiClient> client) : _client(std::move(client)) {}

QCoro::Task<QList<MirtMeetingView>> MirtMeetingApi::list(Cancel cancel) {
    // The local copy keeps the client alive while the coroutine is suspended, even if this object
    // is destroyed meanwhile. The other operations do the same and do not use the member after
    // their first suspension.
    auto client = _client;
    auto request = client->get(u"/api/mirt/meetings"_s, meetOptions(std::move(cancel)));
    const ApiResponse response = co_await std::move(request);
    co_return mirtMeetList<MirtMeetingView>(mirtApiData(response));
}

QCoro::Task<MirtMeetingView> MirtMeetingApi::get(QString code, Cancel cancel) {
    meetCheckCode(code);
    auto client = _client;
    auto request = client->get(meetPath(code), meetOptions(std::move(cancel)));
    const ApiResponse response = co_await std::move(request);
    co_return meetRecordOf<MirtMeetingView>(response);
}

QCoro::Task<MirtMeetingPublicInfo> MirtMeetingApi::info(QString code, Cancel cancel) {
    meetCheckCode(code);
    auto client = _client;
    auto request = client->get(meetPath(code, u"/info"_s), meetOptions(std::move(cancel)));
    const ApiResponse response = co_await std::move(request);
    co_return meetRecordOf<MirtMeetingPublicInfo>(response);
}

// There is no code to check yet; the server's answer is read as the same record that get returns.
QCoro::Task<MirtMeetingView> MirtMeetingApi::create(MirtMeetingBody body, Cancel cancel) {
    auto client = _client;
    auto request = client->post(u"/api/mirt/meetings"_s, body.toJsonText(), meetOptions(std::move(cancel)));
    const ApiResponse response = co_await std::move(request);
    co_return meetRecordOf<MirtMeetingView>(response);
}

QCoro::Task<MirtMeetingView> MirtMeetingApi::update(QString code, MirtMeetingBody body, Cancel cancel) {
    meetCheckCode(code);
    auto client = _client;
    // Same path as get, told apart by the method alone.
    auto request = client->patch(meetPath(code), body.toJsonText(), meetOptions(std::move(cancel)));
    const ApiResponse response = co_await std::move(request);
    co_return meetRecordOf<MirtMeetingView>(response);
}

QCoro::Task<QString> MirtMeetingApi::downloadIcs(QString code, QString directory, Cancel cancel) {
    meetCheckCode(code);
    // The final name is known before the request, so the download goes straight to it;
    // downloadAudio must wait for the headers. The code check has to come first because the code
    // becomes part of this name.
    const QString target = meetTargetIn(directory, u"meeting-"_s + code + u".ics"_s);
    auto client = _client;
    auto request = client->download(meetPath(code, u"/ics"_s), target, meetOptions(std::move(cancel)));
    co_await std::move(request);
    co_return target;
}

QCoro::Task<MirtMeetingJoinRes> MirtMeetingApi::join(QString code, QString device, QString passcode,
                                                     Cancel cancel) {
    meetCheckCode(code);
    MirtJsonWriter w;
    w.beginObject();
    // Empty means not given: with neither value the body is {}, and the server sees no key rather
    // than an empty text.
    if (!passcode.isEmpty()) {
        w.key(u"passcode");
        w.value(passcode);
    }
    if (!device.isEmpty()) {
        w.key(u"device");
        w.value(device);
    }
    w.endObject();
    auto client = _client;
    auto request = client->post(meetPath(code, u"/join"_s), w.toUtf8(), meetOptions(std::move(cancel)));
    const ApiResponse response = co_await std::move(request);
    co_return meetRecordOf<MirtMeetingJoinRes>(response);
}

QCoro::Task<void> MirtMeetingApi::end(QString code, Cancel cancel) {
    meetCheckCode(code);
    auto client = _client;
    // The request has an empty body and its answer is dropped; a failure still reaches the caller
    // through the await.
    auto request = client->post(meetPath(code, u"/end"_s), {}, meetOptions(std::move(cancel)));
    co_await std::move(request);
}

QCoro::Task<MirtMeetingRecordingRes> MirtMeetingApi::setRecording(QString code, bool on, Cancel cancel) {
    meetCheckCode(code);
    auto client = _client;
    auto request =
        client->post(meetPath(code, u"/recording"_s), meetFlagBody(u"on", on), meetOptions(std::move(cancel)));
    const ApiResponse response = co_await std::move(request);
    co_return meetRecordOf<MirtMeetingRecordingRes>(response);
}

QCoro::Task<QString> MirtMeetingApi::hand(QString code, bool up, QString identity, Cancel cancel) {
    meetCheckCode(code);
    auto client = _client;
    auto request = client->post(meetPath(code, u"/hand"_s), meetFlagBody(u"up", up, identity),
                                meetOptions(std::move(cancel)));
    const ApiResponse response = co_await std::move(request);
    // Only a JSON text counts. A number, null or a missing key gives the same empty text, so a
    // caller cannot tell these apart.
    const QJsonValue at = mirtApiMap(mirtApiData(response)).value(u"hand"_s);
    co_return at.isString() ? at.toString() : QString();
}

QCoro::Task<void> MirtMeetingApi::hostAction(QString code, QString action, QString identity, Cancel cancel) {
    meetCheckCode(code);
    // The action names the endpoint: only the three host actions may.
    if (action != u"admit"_s && action != u"remove"_s && action != u"mute"_s) {
        // Must stay ahead of building the path, since meetPath does not encode the action it
        // appends.
        throw MirtArgumentError(u"unsupported host action"_s);
    }
    MirtJsonWriter w;
    w.beginObject();
    // Written even when empty, unlike in hand, where an empty identity is left out.
    w.key(u"identity");
    w.value(identity);
    w.endObject();
    auto client = _client;
    auto request = client->post(meetPath(code, u"/"_s + action), w.toUtf8(), meetOptions(std::move(cancel)));
    co_await std::move(request);
}

QCoro::Task<QList<MirtMeetingRecView>> MirtMeetingApi::recordings(QString code, Cancel cancel) {
    meetCheckCode(code);
    auto client = _client;
    auto request = client->get(meetPath(code, u"/recordings"_s), meetOptions(std::move(cancel)));
    const ApiResponse response = co_await std::move(request);
    // The answer's data goes to the list reader as it is, without the narrowing to an object that
    // single records get.
    co_return mirtMeetList<MirtMeetingRecView>(mirtApiData(response));
}

QCoro::Task<MirtMeetingRecView> MirtMeetingApi::recording(QString code, qint64 id, Cancel cancel) {
    meetCheckCode(code);
    auto client = _client;
    auto request = client->get(meetPath(code, u"/recordings/%1"_s.arg(id)), meetOptions(std::move(cancel)));
    const ApiResponse response = co_await std::move(request);
    co_return meetRecordOf<MirtMeetingRecView>(response);
}

QCoro::Task<MirtMeetingRecView> MirtMeetingApi::retry(QString code, qint64 id, Cancel cancel) {
    meetCheckCode(code);
    auto client = _client;
    // The recording is named by the path alone, so the body is empty; the answer is that
    // recording's record.
    auto request =
        client->post(meetPath(code, u"/recordings/%1/retry"_s.arg(id)), {}, meetOptions(std::move(cancel)));
    const ApiResponse response = co_await std::move(request);
    co_return meetRecordOf<MirtMeetingRecView>(response);
}

QCoro::Task<QString> MirtMeetingApi::downloadAudio(QString code, qint64 id, QString directory, Cancel cancel) {
    meetCheckCode(code);
    // Has no extension yet, because the type is known only from the answer's headers. For code c
    // and id 7 the data goes to "mirt-rec-c-7.part" and ends up as, say, "mirt-rec-c-7.ogg".
    const QString base = meetTargetIn(directory, u"mirt-rec-%1-%2"_s.arg(code).arg(id));
    const QString part = base + u".part"_s;
    ApiOptions options = meetOptions(std::move(cancel));
    options.receiveTimeoutMs = kMeetAudioReceiveTimeoutMs;
    auto client = _client;
    auto request = client->download(meetPath(code, u"/recordings/%1/audio"_s.arg(id)), part, options);
    // A failed or cancelled download throws here, before the earlier file of the same name is
    // touched.
    const ApiResponse response = co_await std::move(request);
    const QString ext = mirtRecAudioExt(response.headers.value(u"content-disposition"_s).value_or(QString()),
                                        response.headers.value(u"content-type"_s).value_or(QString()));
    const QString target = base + u'.' + ext;
    // QFile::rename does not overwrite, so a file left by an earlier download has to go first or
    // the rename would fail.
    QFile::remove(target);
    // Only a complete download is ever given the final name.
    if (!QFile::rename(part, target)) {
        QFile::remove(part);
        throw MirtError(u"cannot save the recording's audio"_s);
    }
    co_return target;
}

QCoro::Task<MirtMeetMinutesView> MirtMeetingApi::minutes(QString code, std::optional<qint64> session, Cancel cancel) {
    meetCheckCode(code);
    ApiOptions options = meetOptions(std::move(cancel));
    // Without a session the parameter is absent altogether; session 3 adds session=3 to the query.
    if (session) options.query.insert(u"session"_s, QString::number(*session));
    auto client = _client;
    auto request = client->get(meetPath(code, u"/minutes"_s), options);
    const ApiResponse response = co_await std::move(request);
    co_return MirtMeetMinutesView::fromJson(mirtApiMap(mirtApiData(response)));
}

QCoro::Task<MirtMeetMinutesFile> MirtMeetingApi::exportMinutes(QString code, qint64 session, QString title,
                                                               Cancel cancel) {
    meetCheckCode(code);
    ApiOptions options = meetOptions(std::move(cancel));
    // The answer is a document and not a JSON envelope, so it is taken as raw bytes and skips
    // mirtApiData.
    options.responseType = ApiResponseType::bytes;
    auto client = _client;
    auto request = client->get(meetPath(code, u"/minutes/%1/export.md"_s.arg(session)), options);
    const ApiResponse response = co_await std::move(request);
    // The fallback is built from the title on each call but used only when the header yields no
    // usable name.
    const QString name = mirtMeetExportFileName(response.headers.value(u"content-disposition"_s),
                                                mirtMeetExportFallbackName(title, session));
    co_return MirtMeetMinutesFile{response.bytes, name};
}

QCoro::Task<MirtMeetNextSessionRes> MirtMeetingApi::nextSession(QString code, std::optional<qint64> session,
                                                                Cancel cancel) {
    meetCheckCode(code);
    MirtJsonWriter w;
    w.beginObject();
    // Session 3 sends {"session":3}; none sends {}, so the key is missing rather than null.
    if (session) {
        w.key(u"session");
        w.value(*session);
    }
    w.endObject();
    auto client = _client;
    auto request = client->post(meetPath(code, u"/sessions/next"_s), w.toUtf8(), meetOptions(std::move(cancel)));
    const ApiResponse response = co_await std::move(request);
    co_return MirtMeetNextSessionRes::fromJson(mirtApiMap(mirtApiData(response)));
}

QCoro::Task<QList<MirtMeetSessionView>> MirtMeetingApi::mergeSessions(QString code, qint64 session, QList<qint64> from,
                                                                      Cancel cancel) {
    meetCheckCode(code);
    MirtJsonWriter w;
    w.beginObject();
    // Merging 2 and 3 into session 1 posts {"from":[2,3]} to "/sessions/1/merge": the target is in
    // the path, the sources are in the body. An empty list is still sent, as {"from":[]}.
    w.key(u"from");
    w.beginArray();
    for (const qint64 n : from) w.value(n);
    w.endArray();
    w.endObject();
    auto client = _client;
    auto request = client->post(meetPath(code, u"/sessions/%1/merge"_s.arg(session)), w.toUtf8(),
                                meetOptions(std::move(cancel)));
    const ApiResponse response = co_await std::move(request);
    co_return MirtMeetSessionView::listOf(mirtApiData(response));
}

QCoro::Task<QList<MirtMeetSessionView>> MirtMeetingApi::unmergeSession(QString code, qint64 session, Cancel cancel) {
    meetCheckCode(code);
    auto client = _client;
    // Takes no list of sources, only the session in the path. Like mergeSessions, it returns a
    // list of sessions, not a single record.
    auto request =
        client->post(meetPath(code, u"/sessions/%1/unmerge"_s.arg(session)), {}, meetOptions(std::move(cancel)));
    const ApiResponse response = co_await std::move(request);
    co_return MirtMeetSessionView::listOf(mirtApiData(response));
}

QCoro::Task<MirtMeetSessionView> MirtMeetingApi::renameSession(QString code, qint64 session, std::optional<QString> name,
                                                               Cancel cancel) {
    meetCheckCode(code);
    MirtJsonWriter w;
    w.beginObject();
    // The key is always written, because here null carries the meaning: {"name":null} clears the
    // name, while an empty text is sent as "". Leaving the key out would lose that difference.
    w.key(u"name");
    if (name) {
        w.value(*name);
    } else {
        w.null();
    }
    w.endObject();
    auto client = _client;
    auto request =
        client->put(meetPath(code, u"/sessions/%1"_s.arg(session)), w.toUtf8(), meetOptions(std::move(cancel)));
    const ApiResponse response = co_await std::move(request);
    co_return MirtMeetSessionView::fromJson(mirtApiMap(mirtApiData(response)));
}

QString mirtRecAudioExt(const QString& contentDisposition, const QString& contentType) {
    // The equals sign must follow "filename" directly, so an extended "filename*=" entry does not
    // match and the content type may decide instead.
    static const QRegularExpression fileName(u"filename=\"?([^\";]+)\"?"_s,
                                             QRegularExpression::CaseInsensitiveOption);
    const auto match = fileName.match(contentDisposition);
    if (match.hasMatch()) {
        const QString name = match.captured(1);
        // The last dot counts: "talk.v2.MP3" gives "mp3" after lower-casing.
        const qsizetype dot = name.lastIndexOf(u'.');
        if (dot >= 0) {
            const QString ext = name.mid(dot + 1).trimmed().toLower();
            // The result becomes part of a file path, so nothing but these four fixed texts is
            // taken from the header. A name ending in "wav" falls through to the content type.
            if (ext == u"m4a"_s || ext == u"mp4"_s || ext == u"ogg"_s || ext == u"mp3"_s) return ext;
        }
    }
    // Parameters are cut off first, so "Audio/Ogg; codecs=opus" compares as "audio/ogg".
    const QString type = contentType.section(u';', 0, 0).trimmed().toLower();
    if (type == u"audio/ogg"_s || type == u"audio/opus"_s) return u"ogg"_s;
    if (type == u"audio/mpeg"_s) return u"mp3"_s;
    // Also the answer when both headers are missing, since the caller passes empty texts for them.
    return u"m4a"_s;
}

const Provider<std::shared_ptr<MirtMeetingApi>> mirtMeetingApiProvider(
    u"mirtMeetingApiProvider"_s,
    [](Ref ref) { return std::make_shared<MirtMeetingApi>(ref.watch(apiClientProvider)); });
