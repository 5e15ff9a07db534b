/*
 * Sends the meet-room operations over the shared HTTP client and turns the answers into models. An
 * operation on one room first builds its path through meetRoomPath, which refuses a malformed
 * code, then awaits the request, unwraps the body with mirtApiData and parses it. Parameters are
 * taken by value because the coroutine still needs them after it suspends. createBooking alone
 * translates a failure: it asks isMirtMeetBookingConflict and replaces an overlap with
 * MirtMeetBookingConflict.
 */
#include "features/meeting/rooms/mirt_meet_room_api.h"

#include "core/network/api_client.h"
#include "core/network/api_error.h"
#include "core/network/api_providers.h"
#include "features/meeting/data/mirt_meet_envelope.h"
#include "features/meeting/models/mirt_meeting_code.h"
#include "foundation/errors/mirt_argument_error.h"
#include "foundation/records/json_writer.h"

#include <QtCore/QTimeZone>
#include <QtCore/QUrl>

using namespace Qt::StringLiterals;

namespace {

ApiOptions meetRoomOptions(std::optional<CancelToken> cancel) {
    ApiOptions options;
    options.cancelToken = std::move(cancel);
    return options;
}

// The code becomes a path segment: anything but a meeting code could name another endpoint.
QString meetRoomPath(const QString& code, const QString& rest = {}) {
    if (!mirtIsMeetingCode(code)) throw MirtArgumentError(u"會議碼格式不符"_s);
    // Percent-encoded text is pure ASCII, so reading it as Latin-1 loses nothing.
    return u"/api/mirt/meet-rooms/"_s + QString::fromLatin1(QUrl::toPercentEncoding(code)) + rest;
}

// The conversion to UTC comes first, so local midnight at UTC+8 goes out as 16:00:00.000Z of the
// day before.
QString meetRoomUtcIso(const QDateTime& t) { return t.toUTC().toString(Qt::ISODateWithMs); }

}  // namespace

bool isMirtMeetBookingConflict(const std::exception& error) {
    if (dynamic_cast<const MirtMeetBookingConflict*>(&error)) return true;
    // A code in the answer decides alone: a 409 that carries another "mirt-" code is not a
    // conflict. The status below counts just for answers without one.
    if (const auto code = mirtMeetErrorCode(error)) return *code == u"mirt-meet-booking-conflict"_s;
    const auto* api = dynamic_cast<const ApiError*>(&error);
    return api && api->response() && api->response()->statusCode == 409;
}

bool isMirtMeetBookingConflict(const std::exception_ptr& error) {
    // Rethrowing a null exception_ptr is undefined behaviour, so it is answered before the try.
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return isMirtMeetBookingConflict(e);
    } catch (...) {
        return false;  // nothing the service could have said
    }
}

MirtMeetRoomApi::MirtMeetRoomApi(std::shared_ptr<ApiClient> client) : _client(std::move(client)) {}

QCoro::Task<QList<MirtMeetRoom>> MirtMeetRoomApi::list(Cancel cancel) {
    // The local copy keeps the client alive while the request is pending, even if this object is
    // destroyed meanwhile; nothing after the wait uses a member.
    auto client = _client;
    auto request = client->get(u"/api/mirt/meet-rooms"_s, meetRoomOptions(std::move(cancel)));
    const ApiResponse response = co_await std::move(request);
    co_return mirtMeetList<MirtMeetRoom>(mirtApiData(response));
}

QCoro::Task<QList<MirtMeetBooking>> MirtMeetRoomApi::bookings(QString code, QDateTime from, QDateTime to,
                                                              Cancel cancel) {
    // The path is built inside the coroutine, so a refused code reaches the caller when the task
    // is awaited, like a failed request.
    const QString path = meetRoomPath(code, u"/bookings"_s);
    ApiOptions options = meetRoomOptions(std::move(cancel));
    options.query.insert(u"from"_s, meetRoomUtcIso(from));
    options.query.insert(u"to"_s, meetRoomUtcIso(to));
    auto client = _client;
    auto request = client->get(path, std::move(options));
    const ApiResponse response = co_await std::move(request);
    co_return mirtMeetList<MirtMeetBooking>(mirtApiData(response));
}

QCoro::Task<MirtMeetBooking> MirtMeetRoomApi::createBooking(QString code, MirtCreateBookingBody body, Cancel cancel) {
    const QString path = meetRoomPath(code, u"/bookings"_s);
    auto client = _client;
    // Optional because it is filled inside the try and read after it. Parsing stays outside, so an
    // error there is not tested for a conflict.
    std::optional<ApiResponse> response;
    try {
        auto request = client->post(path, body.toJsonText(), meetRoomOptions(std::move(cancel)));
        response = co_await std::move(request);
    } catch (const ApiError& e) {
        if (isMirtMeetBookingConflict(e)) throw MirtMeetBookingConflict();
        // Passes on the same error object, with its status and response intact.
        throw;
    }
    co_return MirtMeetBooking::fromJson(mirtApiMap(mirtApiData(*response)));
}

QCoro::Task<void> MirtMeetRoomApi::cancelBooking(QString code, qint64 id, Cancel cancel) {
    const QString path = meetRoomPath(code, u"/bookings/"_s + QString::number(id));
    auto client = _client;
    auto request = client->del(path, {}, meetRoomOptions(std::move(cancel)));
    const ApiResponse response = co_await std::move(request);
    (void)mirtApiData(response);
}

QCoro::Task<MirtMeetRoom> MirtMeetRoomApi::setTopic(QString code, QString topic, Cancel cancel) {
    const QString path = meetRoomPath(code, u"/topic"_s);
    MirtJsonWriter w;
    w.beginObject();
    w.key(u"topic");
    w.value(topic);
    w.endObject();
    auto client = _client;
    auto request = client->put(path, w.toUtf8(), meetRoomOptions(std::move(cancel)));
    const ApiResponse response = co_await std::move(request);
    co_return MirtMeetRoom::fromJson(mirtApiMap(mirtApiData(response)));
}

const Provider<std::shared_ptr<MirtMeetRoomApi>> mirtMeetRoomApiProvider(
    u"mirtMeetRoomApiProvider"_s,
    [](Ref ref) { return std::make_shared<MirtMeetRoomApi>(ref.watch(apiClientProvider)); });
