/*
 * Turns chat operations into HTTP requests, under /api/mirt and for task boards under /api/boards,
 * and their JSON answers into records. A typical call builds a path, options and a body and awaits
 * data(), which sends them through fetch() and takes the "data" member out of the answer's
 * envelope; asMap or asList then checks its shape before a record is read from it. Calls that need
 * no answer stop at fetch(). Failures reach the awaiting caller as exceptions. The HTTP client is
 * the one piece of shared state, and listenRoomArchived hooks an interceptor into it to watch
 * failed requests.
 */
#include "features/chat/data/mirt_chat_api.h"

#include "features/chat/logic/chat_errors.h"
#include "features/chat/logic/chat_model_utils.h"
#include "features/chat/models/mirt_id.h"
#include "foundation/async/spawn.h"
#include "foundation/records/json_error.h"
#include "foundation/records/json_text.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>

using namespace Qt::StringLiterals;

namespace {

using Http = std::shared_ptr<ApiClient>;

const QString kMirt = u"/api/mirt"_s;

// Used when the answer as a whole is no JSON object. The error carries the request and the
// response, so a handler can still see what was asked and answered; wrong shapes further in are
// reported as MirtJsonError instead.
[[noreturn]] void badShape(const ApiResponse& response) {
    throw ApiError(ApiErrorKind::badResponse, response.request, response, u"伺服器回應格式錯誤"_s);
}

// QJsonValue::toObject() gives an empty object for a value of another type, so the type is tested
// first. Null is refused too: an envelope without "data" ends here as an error when an object is
// needed.
QJsonObject asMap(const QJsonValue& value) {
    if (!value.isObject()) throw MirtJsonError(u"MirtChatApi"_s, u"data"_s, u"expected an object"_s);
    return value.toObject();
}

// null: empty; otherwise a list whose every entry is an object.
QJsonArray asList(const QJsonValue& value) {
    if (value.isNull() || value.isUndefined()) return {};
    if (!value.isArray()) throw MirtJsonError(u"MirtChatApi"_s, u"data"_s, u"expected a list"_s);
    const auto list = value.toArray();
    for (const auto& entry : list) {
        // Tested here because toObject() on a number or text would quietly give an empty object.
        // One bad entry fails the whole list, so callers get a complete list or an exception.
        if (!entry.isObject()) {
            throw MirtJsonError(u"MirtChatApi"_s, u"data"_s, u"expected a list of objects"_s);
        }
    }
    return list;
}

// Keeps the server's order. An exception from one entry's fromJson leaves the function, so no
// partial list is returned.
template <class T>
QList<T> readList(const QJsonValue& value) {
    QList<T> out;
    for (const auto& entry : asList(value)) out.append(T::fromJson(entry));
    return out;
}

// The message endpoints wrap their result once more: the view sits in the "message" field of the
// envelope's data.
MirtMessageView readMessage(const QJsonValue& data) {
    return MirtMessageRes::fromJson(asMap(data)).message;
}

// A message id in a path: only digits may go there, so malformed data cannot change the path.
QString messageSegment(const QString& id) {
    if (!isMirtMessageId(id)) throw MirtInvalidPathId();
    return id;
}

// A file or pack id in a path, URI-component encoded. Empty and dot-only ids would name another
// path after normalisation and are refused.
QString encodedSegment(const QString& id) {
    // Percent-encoding leaves dots as they are, so it cannot defuse "." or ".."; they have to be
    // refused by name. A slash is encoded: "a/b" becomes "a%2Fb" and stays one segment.
    if (id.isEmpty() || id == u"."_s || id == u".."_s) throw MirtInvalidPathId();
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

// The rest is appended as it stands, so a caller must bring its own leading slash and have text
// segments checked or encoded already. Room 7 with "/me" gives "/api/mirt/rooms/7/me".
QString roomPath(qint64 roomId, const QString& rest = {}) {
    return kMirt + u"/rooms/"_s + QString::number(roomId) + rest;
}

// Throws MirtInvalidPathId through messageSegment for a malformed id. Callers build the path
// before they hand over the request, so nothing is sent in that case.
QString messagePath(const QString& messageId, const QString& rest = {}) {
    return kMirt + u"/messages/"_s + messageSegment(messageId) + rest;
}

// The request bodies of the chat records, written in their own key order.
ApiBody jsonBody(const QCborMap& body) { return QByteArray(mirtJsonText(body)); }
// QJsonObject sorts its keys, unlike the CBOR maps of the overload above. It serves the small
// bodies built by field() and fields(), which do not rely on an order.
ApiBody jsonBody(const QJsonObject& body) { return QJsonValue(body); }

// Built outside the coroutines: GCC 12 mishandles braced lists inside co_await expressions.
ApiBody field(const QString& key, const QJsonValue& value) {
    return jsonBody(QJsonObject{{key, value}});
}
ApiBody fields(const QString& k1, const QJsonValue& v1, const QString& k2, const QJsonValue& v2) {
    return jsonBody(QJsonObject{{k1, v1}, {k2, v2}});
}

// An empty list gives an empty array, not null, so the field stays present in the body.
QJsonArray idArray(const QList<qint64>& ids) {
    QJsonArray out;
    for (const auto id : ids) out.append(id);
    return out;
}

// The parameters are taken by value because a coroutine keeps its parameters in its own frame: the
// client, path and body then live until the answer arrives, even if the caller's temporaries are
// gone.
QCoro::Task<ApiResponse> fetch(Http http, QByteArray method, QString path, ApiBody body = {},
                               ApiOptions options = {}) {
    ApiRequest request;
    // Assigns only the ApiOptions part of the request; method, path and body belong to the request
    // itself and are set one by one after it.
    static_cast<ApiOptions&>(request) = std::move(options);
    request.method = std::move(method);
    request.path = std::move(path);
    request.body = std::move(body);
    auto task = http->fetch(std::move(request));
    co_return co_await std::move(task);
}

// Sends the request and unwraps the envelope. Use it only where the answer is read: an answer that
// is no JSON object throws here, while a plain fetch() accepts it, which is why the deletes go
// through fetch().
QCoro::Task<QJsonValue> data(Http http, QByteArray method, QString path, ApiBody body = {},
                             ApiOptions options = {}) {
    auto task = fetch(std::move(http), std::move(method), std::move(path), std::move(body),
                      std::move(options));
    const auto response = co_await std::move(task);
    co_return mirtEnvelopeData(response);
}

ApiOptions withQuery(QVariantMap query) {
    ApiOptions options;
    options.query = std::move(query);
    return options;
}
// The map sorts by key, so the order of the arguments does not set the order of the query
// parameters.
ApiOptions withQuery(const QString& k1, const QVariant& v1) { return withQuery(QVariantMap{{k1, v1}}); }
ApiOptions withQuery(const QString& k1, const QVariant& v1, const QString& k2, const QVariant& v2) {
    return withQuery(QVariantMap{{k1, v1}, {k2, v2}});
}

// A long receive bound of its own; the client's overall deadline would cut it short.
ApiOptions receiveTimeout(qint64 ms) {
    ApiOptions options;
    options.receiveTimeoutMs = ms;
    options.deadlineMs = 0;
    return options;
}

// A raw upload body: its own content type and length, and no cap on the whole transfer (a slow
// link may take an hour to send a large file); a stall ends it instead: no byte written, or no
// answer once all are, for the long receive bound.
ApiOptions rawUpload(const QString& mime, qint64 receiveMs) {
    ApiOptions options;
    options.headers.set(u"Content-Type"_s, mime);
    options.receiveTimeoutMs = receiveMs;
    options.sendTimeoutMs = receiveMs;
    options.deadlineMs = 0;
    return options;
}

// The caller's cancel token on top of the given options.
ApiOptions cancellable(std::optional<CancelToken> cancel, ApiOptions options = ApiOptions()) {
    // Replaces a token already present in the options, also with none when the caller gave none.
    // It is therefore applied last, around withQuery, receiveTimeout or rawUpload.
    options.cancelToken = std::move(cancel);
    return options;
}

// Matches on status and code together, as one status can have several causes. An error without a
// response, such as a lost connection, or with a body that is no object is simply no match; a
// missing "statusMessage" is undefined and equals no text.
bool answerHasCode(const ApiError& error, int status, const QString& code) {
    const auto& response = error.response();
    return response && response->statusCode == status && response->data.isObject() &&
           response->data.toObject().value(u"statusMessage"_s) == QJsonValue(code);
}

// Shared by categories() and by the fallback of categoryState(), so both read the plain list the
// same way.
QCoro::Task<QList<MirtRoomCategoryView>> fetchCategories(Http http, ApiOptions options = {}) {
    const auto value = co_await data(std::move(http), "GET", kMirt + u"/categories"_s, {},
                                     std::move(options));
    co_return readList<MirtRoomCategoryView>(value);
}

QList<MirtZavoCard> zavoCardList(const QJsonValue& value) {
    // Safe before the type test below: toObject() gives an empty object for other types. Cards are
    // treated as optional extras, so an answer without a usable "cards" list means no cards rather
    // than an exception.
    const auto cards = value.toObject().value(u"cards"_s);
    if (!value.isObject() || !cards.isArray()) return {};
    return mirtZavoCardsFromJson(cards);
}

// Boards and groups: an integer id and a name ("" when absent); skip drops an entry.
template <class T>
QList<T> readBoardEntries(const QJsonValue& value, const std::function<bool(const QJsonObject&)>& skip) {
    QList<T> out;
    for (const auto& entry : asList(value)) {
        const auto o = entry.toObject();
        // Skipping comes before the id check, so an entry that would be dropped anyway cannot fail
        // the list through a bad id.
        if (skip(o)) continue;
        const auto id = o.value(u"id"_s);
        // Unlike the name, the id has no fallback: without a number the entry could not be
        // addressed later, so the whole list fails. isDouble() is true for whole numbers as well.
        if (!id.isDouble()) throw MirtJsonError(u"MirtChatApi"_s, u"id"_s, u"expected a number"_s);
        out.append(T{static_cast<qint64>(id.toDouble()), o.value(u"name"_s).toString()});
    }
    return out;
}

// Tells the repository about rooms the server reports archived; never changes the failure.
class RoomArchivedInterceptor final : public HttpInterceptor {
public:
    explicit RoomArchivedInterceptor(std::function<void(std::optional<qint64>)> onArchived)
        : _onArchived(std::move(onArchived)) {}

    // Runs for failed requests of the whole client, not just for calls made by this class.
    // Anything but a 409 with the archived code goes straight on to the next handler.
    QCoro::Task<HttpErrorOutcome> onError(ApiError error) override {
        if (answerHasCode(error, 409, u"mirt-room-archived"_s)) {
            // Compiled once and shared by later calls. It takes the digits after the first
            // "/rooms/": "/api/mirt/rooms/42/messages" gives 42. A path without that part, such as
            // the file upload's, which names its room in the query, leaves the room unknown.
            static const QRegularExpression pattern(u"/rooms/([0-9]+)"_s);
            const auto& request = error.request();
            // The resolved address is preferred and the path as requested is the fallback.
            // QUrl::path() leaves out host and query, so neither can supply a false match.
            const auto path = request.uri.isValid() ? request.uri.path() : request.path;
            const auto match = pattern.match(path);
            std::optional<qint64> roomId;
            bool ok = false;
            if (match.hasMatch()) {
                // Digits alone do not ensure a fitting number: a value beyond 64 bits clears ok,
                // and the listener is told of an unknown room instead of a wrong one.
                const auto value = match.captured(1).toLongLong(&ok);
                if (ok) roomId = value;
            }
            // The call goes to a local copy, so the function being run does not depend on this
            // object's member while the listener does its work.
            auto callback = _onArchived;
            mirtGuard([&] { callback(roomId); }, u"room archived listener"_s);
        }
        // Reached with or without a match, so the caller of the request still gets the original
        // error.
        co_return HttpErrorOutcome::next(std::move(error));
    }

private:
    std::function<void(std::optional<qint64>)> _onArchived;
};

}  // namespace

// A missing "data" and an explicit null come out the same. What null means is left to the reader:
// asList takes it as an empty list, asMap as an error.
QJsonValue mirtEnvelopeData(const ApiResponse& response) {
    if (!response.data.isObject()) badShape(response);
    const auto body = response.data.toObject();
    return body.contains(u"data"_s) ? body.value(u"data"_s) : QJsonValue(QJsonValue::Null);
}

// The task uses this object while it runs, so the file must outlive it; upload() ensures that by
// holding the file as its own parameter. A missing path or a directory throws.
QCoro::Task<qint64> MirtUploadFile::length() const {
    // The size comes from the path even when an opener supplies the content, so the opener's
    // device must yield exactly as many bytes as the file at the path has.
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) throw MirtError(u"無法讀取檔案"_s);
    co_return info.size();
}

// The caller owns the device and gets it ready to read. An opener may return one that is already
// open, which is used as it is; a null device and a failed open end in the same error.
std::unique_ptr<QIODevice> MirtUploadFile::open() const {
    std::unique_ptr<QIODevice> device = opener ? opener() : std::make_unique<QFile>(path);
    if (!device || (!device->isOpen() && !device->open(QIODevice::ReadOnly))) {
        throw MirtError(u"無法讀取檔案"_s);
    }
    return device;
}

MirtChatApi::MirtChatApi(std::shared_ptr<ApiClient> http) : _http(std::move(http)) {}

// ---- rooms, members, read marks and pins ----

QCoro::Task<QList<MirtRoomView>> MirtChatApi::rooms(std::optional<CancelToken> cancel) {
    ApiOptions options;
    options.cancelToken = std::move(cancel);
    // The answer is a bare list, so null data reads as no rooms, while room() below treats null as
    // an error.
    const auto value = co_await data(_http, "GET", kMirt + u"/rooms"_s, {}, std::move(options));
    co_return readList<MirtRoomView>(value);
}

QCoro::Task<MirtRoomDetailRes> MirtChatApi::room(qint64 roomId, std::optional<CancelToken> cancel) {
    ApiOptions options;
    options.cancelToken = std::move(cancel);
    const auto value = co_await data(_http, "GET", roomPath(roomId), {}, std::move(options));
    co_return MirtRoomDetailRes::fromJson(asMap(value));
}

QCoro::Task<MirtRoomView> MirtChatApi::createRoom(MirtCreateRoomBody body,
                                                  std::optional<CancelToken> cancel) {
    const auto value = co_await data(_http, "POST", kMirt + u"/rooms"_s, jsonBody(body.toJson()),
                                     cancellable(std::move(cancel)));
    co_return MirtRoomView::fromJson(asMap(value));
}

// Returns the room as the server describes it after the change, so the caller can replace its copy
// without asking again.
QCoro::Task<MirtRoomView> MirtChatApi::updateRoom(qint64 roomId, MirtUpdateRoomBody body,
                                                  std::optional<CancelToken> cancel) {
    const auto value = co_await data(_http, "PATCH", roomPath(roomId), jsonBody(body.toJson()),
                                     cancellable(std::move(cancel)));
    co_return MirtRoomView::fromJson(asMap(value));
}

// Works on the signed-in user's own part of the room, under "/me", whereas updateRoom addresses
// the room itself.
QCoro::Task<MirtRoomView> MirtChatApi::updateMyRoom(qint64 roomId, MirtUpdateMyRoomBody body,
                                                    std::optional<CancelToken> cancel) {
    const auto value = co_await data(_http, "PATCH", roomPath(roomId, u"/me"_s),
                                     jsonBody(body.toJson()), cancellable(std::move(cancel)));
    co_return MirtRoomView::fromJson(asMap(value));
}

QCoro::Task<MirtRoomView> MirtChatApi::addMembers(qint64 roomId, QList<qint64> userIds,
                                                  std::optional<CancelToken> cancel) {
    const auto value =
        co_await data(_http, "POST", roomPath(roomId, u"/members"_s),
                      field(u"userIds"_s, idArray(userIds)), cancellable(std::move(cancel)));
    co_return MirtRoomView::fromJson(asMap(value));
}

// Goes through fetch() because the answer's body is not needed: success is the absence of an
// exception. Both ids are numbers and need no encoding.
QCoro::Task<void> MirtChatApi::removeMember(qint64 roomId, qint64 userId,
                                            std::optional<CancelToken> cancel) {
    co_await fetch(_http, "DELETE", roomPath(roomId, u"/members/"_s + QString::number(userId)), {},
                   cancellable(std::move(cancel)));
}

QCoro::Task<MirtRoomView> MirtChatApi::uploadRoomAvatar(qint64 roomId, QByteArray bytes,
                                                        QString mime,
                                                        std::optional<CancelToken> cancel) {
    // The three checks run before anything is sent, so a bad picture costs no transfer.
    if (bytes.isEmpty()) throw MirtUploadRejected(u"圖片是空的"_s);
    // The comparison is exact and case-sensitive: "image/PNG" or a type with parameters is
    // refused.
    if (mime != u"image/jpeg"_s && mime != u"image/png"_s && mime != u"image/webp"_s) {
        throw MirtUploadRejected(u"頭像只支援 JPEG、PNG、WebP 格式"_s);
    }
    // A picture of exactly the limit still passes.
    if (bytes.size() > kMirtRoomAvatarMaxBytes) throw MirtUploadRejected(u"頭像圖片不可超過 5MB"_s);
    // Sent from memory; the network layer writes its content-length.
    auto options = cancellable(std::move(cancel), rawUpload(mime, 120'000));
    // The picture is the whole body, not a JSON field. The 120,000 ms given above bound a stall of
    // two minutes, not the length of the transfer.
    const auto value = co_await data(_http, "POST", roomPath(roomId, u"/avatar"_s),
                                     std::move(bytes), std::move(options));
    co_return MirtRoomView::fromJson(asMap(value));
}

QCoro::Task<MirtRoomView> MirtChatApi::setRoomAvatarFromMember(qint64 roomId, qint64 userId,
                                                               std::optional<CancelToken> cancel) {
    // Only the member's id is sent, not a picture. The answer may take up to 60 seconds, and the
    // overall deadline is lifted so that it cannot end the wait sooner.
    const auto value = co_await data(_http, "POST", roomPath(roomId, u"/avatar-from-member"_s),
                                     field(u"userId"_s, userId),
                                     cancellable(std::move(cancel), receiveTimeout(60'000)));
    co_return MirtRoomView::fromJson(asMap(value));
}

QCoro::Task<QString> MirtChatApi::read(qint64 roomId, QString lastReadId,
                                       std::optional<CancelToken> cancel) {
    ApiOptions options;
    options.cancelToken = std::move(cancel);
    const auto value = co_await data(_http, "POST", roomPath(roomId, u"/read"_s),
                                     field(u"lastReadId"_s, lastReadId), std::move(options));
    // Gives back the mark from the answer, not the one sent, so callers should store the result
    // rather than their argument.
    co_return MirtReadRes::fromJson(asMap(value)).lastReadId;
}

// Answers with the room's list of pins, not just the new one. The message id travels in the JSON
// body and so needs no path check.
QCoro::Task<QList<MirtMessageView>> MirtChatApi::pin(qint64 roomId, QString messageId, std::optional<CancelToken> cancel) {
    const auto value = co_await data(_http, "POST", roomPath(roomId, u"/pins"_s),
                                     field(u"messageId"_s, messageId), cancellable(std::move(cancel)));
    co_return MirtPinsRes::fromJson(asMap(value)).pins;
}

// Here the id is part of the path, so messageSegment refuses a malformed one before a request is
// made.
QCoro::Task<QList<MirtMessageView>> MirtChatApi::unpin(qint64 roomId, QString messageId, std::optional<CancelToken> cancel) {
    const auto value = co_await data(_http, "DELETE", roomPath(roomId, u"/pins/"_s + messageSegment(messageId)),
                                     {}, cancellable(std::move(cancel)));
    co_return MirtPinsRes::fromJson(asMap(value)).pins;
}

// ---- messages ----

QCoro::Task<MirtMessagesRes> MirtChatApi::messages(qint64 roomId, int limit,
                                                   std::optional<QString> before,
                                                   std::optional<CancelToken> cancel) {
    QVariantMap query;
    // Left out when unset, which asks for a page without an upper bound; an empty text that is set
    // would still be sent.
    if (before) query.insert(u"before"_s, *before);
    // Forces the page size into 1 to 100: 0 becomes 1 and 250 becomes 100, while 30 stays 30.
    query.insert(u"limit"_s, std::clamp(limit, 1, 100));
    auto options = withQuery(query);
    options.cancelToken = std::move(cancel);
    const auto value =
        co_await data(_http, "GET", roomPath(roomId, u"/messages"_s), {}, std::move(options));
    co_return MirtMessagesRes::fromJson(asMap(value));
}

// No coroutine of its own: the body is encoded at once and the task of sendEncoded is returned. An
// exception during encoding therefore leaves this call directly, not the await.
QCoro::Task<MirtSendRes> MirtChatApi::send(qint64 roomId, MirtSendBody body,
                                           std::optional<CancelToken> cancel) {
    return sendEncoded(roomId, mirtJsonText(body.toJson()), std::move(cancel));
}

// The bytes must already be the complete JSON text of a message, as they are posted unchanged and
// not checked here. This lets a stored body be sent again exactly as it was first written.
QCoro::Task<MirtSendRes> MirtChatApi::sendEncoded(qint64 roomId, QByteArray body,
                                                  std::optional<CancelToken> cancel) {
    ApiOptions options;
    options.cancelToken = std::move(cancel);
    const auto value = co_await data(_http, "POST", roomPath(roomId, u"/messages"_s),
                                     ApiBody(std::move(body)), std::move(options));
    co_return MirtSendRes::fromJson(asMap(value));
}

QCoro::Task<MirtFileRef> MirtChatApi::upload(MirtUploadFile file, qint64 roomId, QString name,
                                             QString mime, std::optional<qint64> durationMs,
                                             ApiProgress onProgress,
                                             std::optional<CancelToken> cancel) {
    // Copied before the first suspension. Nothing below touches this object again, so the upload
    // can go on even if the API object goes away while the size is being read.
    auto http = _http;
    const qint64 size = co_await file.length();
    // Size checks come before the file is opened, so a refused file is never read. The limit
    // depends on the type, and mirtFileTooLargeMessage gives the text to show, or nothing when the
    // file fits.
    if (size < 1) throw MirtUploadRejected(u"檔案是空的"_s);
    if (const auto tooLarge = mirtFileTooLargeMessage(mime, size)) throw MirtUploadRejected(*tooLarge);

    // The body is the raw file, so its details go into the query. The name is percent-encoded, or
    // an "&" in it would begin a new parameter: room 7, name "a&b.mp4" and 1500 ms give
    // "roomId=7&name=a%26b.mp4&durationMs=1500".
    QString path = kMirt + u"/files?roomId="_s + QString::number(roomId) + u"&name="_s +
                   QString::fromLatin1(QUrl::toPercentEncoding(name));
    if (durationMs) path += u"&durationMs="_s + QString::number(*durationMs);
    // The 300,000 ms allow a stall of five minutes in either direction; a transfer that keeps
    // moving may take longer than that.
    auto options = rawUpload(mime, 300'000);
    options.onSendProgress = std::move(onProgress);
    options.cancelToken = std::move(cancel);
    // Streamed from the file while it is sent; never read whole into memory.
    ApiStreamBody body{std::shared_ptr<QIODevice>(file.open()), size};
    // The body shares ownership of the open device, which keeps it alive for as long as the
    // request holds the body.
    const auto value = co_await data(std::move(http), "POST", std::move(path), std::move(body),
                                     std::move(options));
    co_return MirtUploadRes::fromJson(asMap(value)).file;
}

QCoro::Task<MirtMessageView> MirtChatApi::edit(QString messageId, QString text,
                                               QList<MirtInlineEmojiInput> emojis,
                                               QList<MirtZavoRef> zavoRefs,
                                               QList<MirtMention> mentions, std::optional<CancelToken> cancel) {
    // Filled by position, so the order here must follow the fields of MirtEditBody.
    const MirtEditBody body{std::move(text), std::move(emojis), std::move(zavoRefs),
                            std::move(mentions)};
    const auto value = co_await data(_http, "PATCH", messagePath(messageId), jsonBody(body.toJson()),
                                     cancellable(std::move(cancel)));
    co_return readMessage(value);
}

// Recalling returns a message view like an edit does, so the caller can put it in place of its
// copy.
QCoro::Task<MirtMessageView> MirtChatApi::recall(QString messageId, std::optional<CancelToken> cancel) {
    const auto value = co_await data(_http, "POST", messagePath(messageId, u"/recall"_s), {},
                                     cancellable(std::move(cancel)));
    co_return readMessage(value);
}

QCoro::Task<MirtMessageView> MirtChatApi::react(QString messageId, MirtReactBody body,
                                                std::optional<CancelToken> cancel) {
    ApiOptions options;
    options.cancelToken = std::move(cancel);
    const auto value = co_await data(_http, "PUT", messagePath(messageId, u"/reaction"_s),
                                     jsonBody(body.toJson()), std::move(options));
    co_return readMessage(value);
}

QCoro::Task<MirtMessageView> MirtChatApi::rotateImage(QString messageId, QString fileId,
                                                      int rotation) {
    // The two ids are guarded in different ways: the message id must pass the digits check, while
    // a file id may hold other characters and is encoded instead. Either one can throw before the
    // request.
    const auto path =
        messagePath(messageId, u"/files/"_s + encodedSegment(fileId) + u"/rotation"_s);
    const auto value =
        co_await data(_http, "PUT", path, field(u"rotation"_s, rotation));
    co_return readMessage(value);
}

// Throws MirtTodoConflict when the server answers that somebody else changed the to-do first, with
// the server's current message if it sent a readable one. Other failures pass through as they
// came.
QCoro::Task<MirtMessageView> MirtChatApi::setTodo(QString messageId, MirtSetTodoBody body,
                                                  std::optional<CancelToken> cancel) {
    auto http = _http;
    ApiOptions options;
    options.cancelToken = std::move(cancel);
    const auto path = messagePath(messageId, u"/todo"_s);
    // The outcome leaves the try block in one of these two: value after success, conflict after
    // the matching 409. Other errors are rethrown, so value is set whenever the last line is
    // reached.
    std::optional<QJsonValue> value;
    std::optional<MirtTodoConflict> conflict;
    try {
        value = co_await data(std::move(http), "PUT", path, jsonBody(body.toJson()), std::move(options));
    } catch (const ApiError& error) {
        if (!answerHasCode(error, 409, u"mirt-todo-conflict"_s)) throw;
        // The response can be used without a test because answerHasCode returned true only after
        // finding one with an object as its body.
        const auto answer = error.response()->data.toObject();
        const auto text = answer.value(u"message"_s).toString();
        std::optional<MirtMessageView> current;
        // Looks up data.message in the error body. A missing step yields an empty object or an
        // undefined value, so the single test below covers every way it can be absent.
        const auto inner = answer.value(u"data"_s).toObject().value(u"message"_s);
        if (inner.isObject()) {
            try {
                current = MirtMessageView::fromJson(inner);
            } catch (const MirtJsonError&) {
                // an unreadable copy is no copy
            }
        }
        // The server's own text is shown when there is one, the fixed text otherwise. The current
        // message may be absent, so handlers must be ready to load it themselves.
        conflict.emplace(text.isEmpty() ? u"待辦已被其他人更新，請重新確認"_s : text, std::move(current));
    }
    if (conflict) throw std::move(*conflict);
    co_return readMessage(*value);
}

QCoro::Task<MirtMyTodosRes> MirtChatApi::myTodos(std::optional<CancelToken> cancel) {
    ApiOptions options;
    options.cancelToken = std::move(cancel);
    const auto value = co_await data(_http, "GET", kMirt + u"/todos"_s, {}, std::move(options));
    co_return MirtMyTodosRes::fromJson(asMap(value));
}

QCoro::Task<MirtMessageView> MirtChatApi::closePoll(QString messageId, std::optional<CancelToken> cancel) {
    const auto value = co_await data(_http, "POST", messagePath(messageId, u"/poll/close"_s), {},
                                     cancellable(std::move(cancel)));
    co_return readMessage(value);
}

// The label is sent as given; an empty one is not refused here.
QCoro::Task<MirtMessageView> MirtChatApi::addPollOption(QString messageId, QString label, std::optional<CancelToken> cancel) {
    const auto value = co_await data(_http, "POST", messagePath(messageId, u"/poll/options"_s),
                                     field(u"label"_s, label), cancellable(std::move(cancel)));
    co_return readMessage(value);
}

// Sends the full choice in one PUT, not a single added vote. An empty list still goes out as an
// empty array, so the field is present either way.
QCoro::Task<MirtMessageView> MirtChatApi::votePoll(QString messageId, QList<QString> optionIds, std::optional<CancelToken> cancel) {
    const auto value = co_await data(_http, "PUT", messagePath(messageId, u"/poll/vote"_s),
                                     field(u"optionIds"_s, QJsonArray::fromStringList(optionIds)),
                                     cancellable(std::move(cancel)));
    co_return readMessage(value);
}

QCoro::Task<MirtSearchRes> MirtChatApi::search(QString query, std::optional<QString> before,
                                               std::optional<qint64> roomId,
                                               std::optional<CancelToken> cancel) {
    QVariantMap params;
    params.insert(u"q"_s, query);
    // The page size is fixed at 50, so reading further goes through before. The room and before
    // are sent only when set; without a room the search is not tied to one.
    params.insert(u"limit"_s, 50);
    if (roomId) params.insert(u"roomId"_s, *roomId);
    if (before) params.insert(u"before"_s, *before);
    const auto value = co_await data(_http, "GET", kMirt + u"/search"_s, {},
                                     cancellable(std::move(cancel), withQuery(params)));
    co_return MirtSearchRes::fromJson(asMap(value));
}

QCoro::Task<MirtBugReportDetail> MirtChatApi::bugReportDetail(QString messageId,
                                                              std::optional<CancelToken> cancel) {
    const auto value = co_await data(_http, "GET", messagePath(messageId, u"/bug-report"_s), {},
                                     cancellable(std::move(cancel)));
    co_return MirtBugReportDetail::fromJson(asMap(value));
}

// The answer is not read, and there is no cancel token: once started, the report cannot be
// withdrawn through this call.
QCoro::Task<void> MirtChatApi::reportMessage(QString messageId, MirtReportBody body) {
    co_await fetch(_http, "POST", messagePath(messageId, u"/report"_s), jsonBody(body.toJson()));
}

// ---- nudges ----

QCoro::Task<QList<MirtBuzzIncoming>> MirtChatApi::pendingBuzzes(std::optional<CancelToken> cancel) {
    const auto value =
        co_await data(_http, "GET", kMirt + u"/buzzes/pending"_s, {}, cancellable(std::move(cancel)));
    // The data goes to the list reader without asMap or asList, so that reader alone decides how
    // null or odd entries are treated.
    co_return mirtBuzzIncomingListFromJson(value);
}

QCoro::Task<MirtBuzzView> MirtChatApi::buzz(QString messageId, std::optional<QList<qint64>> userIds,
                                            std::optional<CancelToken> cancel) {
    ApiBody body;
    // No list and an empty list are different requests: without userIds the body stays empty,
    // while an empty list sends "userIds" as an empty array.
    if (userIds) body = field(u"userIds"_s, idArray(*userIds));
    ApiOptions options;
    options.cancelToken = std::move(cancel);
    const auto value = co_await data(_http, "POST", messagePath(messageId, u"/buzz"_s),
                                     std::move(body), std::move(options));
    // The view is one level deeper than in most calls, under "buzz". If the key is missing,
    // fromJson gets an undefined value.
    co_return MirtBuzzView::fromJson(asMap(value).value(u"buzz"_s));
}

// Every action other than reply is sent as "ack", so a new enum value would need its own case
// here.
QCoro::Task<MirtBuzzView> MirtChatApi::ackBuzz(qint64 buzzId, MirtBuzzAckAction action, std::optional<CancelToken> cancel) {
    const auto value = co_await data(
        _http, "POST", kMirt + u"/buzzes/"_s + QString::number(buzzId) + u"/ack"_s,
        field(u"action"_s, action == MirtBuzzAckAction::reply ? u"reply"_s : u"ack"_s),
        cancellable(std::move(cancel)));
    co_return MirtBuzzView::fromJson(asMap(value).value(u"buzz"_s));
}

// ---- the signed-in account ----

QCoro::Task<MirtMeRes> MirtChatApi::me(std::optional<CancelToken> cancel) {
    ApiOptions options;
    options.cancelToken = std::move(cancel);
    const auto value = co_await data(_http, "GET", kMirt + u"/me"_s, {}, std::move(options));
    co_return MirtMeRes::fromJson(asMap(value));
}

QCoro::Task<MirtUserView> MirtChatApi::setStatus(MirtSetStatusBody body,
                                                 std::optional<CancelToken> cancel) {
    const auto value = co_await data(_http, "PUT", kMirt + u"/status"_s, jsonBody(body.toJson()),
                                     cancellable(std::move(cancel)));
    co_return MirtUserView::fromJson(asMap(value));
}

QCoro::Task<MirtNotifyMode> MirtChatApi::setNotifyMode(MirtNotifyMode mode) {
    const auto value = co_await data(_http, "PUT", kMirt + u"/me/notify"_s,
                                     field(u"notifyMode"_s, mirtWireText(mode)));
    const auto answered = asMap(value).value(u"notifyMode"_s).toString();
    // The server's answer wins over the request. A missing or unknown mode falls back to the one
    // asked for, but data that is no object still throws in asMap.
    co_return mirtEnumFromWire<MirtNotifyMode>(answered).value_or(mode);
}

QCoro::Task<bool> MirtChatApi::setMeetRoomNotify(bool enabled) {
    const auto value = co_await data(_http, "PUT", kMirt + u"/me/meet-room-notify"_s,
                                     field(u"enabled"_s, enabled));
    const auto answered = asMap(value).value(u"enabled"_s);
    // Only a real JSON boolean counts as an answer; a missing field or a text such as "true" gives
    // back the value that was asked for.
    co_return answered.isBool() ? answered.toBool() : enabled;
}

// ---- room categories ----

QCoro::Task<MirtRoomCategoryState> MirtChatApi::categoryState(std::optional<CancelToken> cancel) {
    // This call may send two requests, so the client is copied while this object is sure to exist;
    // the second is made after a suspension.
    auto http = _http;
    ApiOptions options;
    options.cancelToken = cancel;
    std::optional<QJsonValue> value;
    try {
        // Client and options are passed as copies, not moved, because the fallback needs them
        // again with the same cancel token.
        value = co_await data(http, "GET", kMirt + u"/categories/order"_s, {}, options);
    } catch (const ApiError& error) {
        const auto status = error.statusCode();
        // Servers without the order endpoint: the plain list, uncategorised first.
        if (status != 404 && status != 405) throw;
    }
    if (value) co_return MirtRoomCategoryState::fromJson(asMap(*value));
    MirtRoomCategoryState fallback;
    // The second request stands outside the handler because C++ does not allow co_await inside a
    // catch block; an empty value is what leads here. Errors of this request reach the caller.
    fallback.categories = co_await fetchCategories(std::move(http), std::move(options));
    fallback.uncategorizedAfter = 0;
    co_return fallback;
}

// Hands on the shared helper's task, so it needs no coroutine of its own.
QCoro::Task<QList<MirtRoomCategoryView>> MirtChatApi::categories() {
    return fetchCategories(_http);
}

QCoro::Task<MirtRoomCategoryView> MirtChatApi::createCategory(QString name) {
    const auto value = co_await data(_http, "POST", kMirt + u"/categories"_s,
                                     field(u"name"_s, name));
    co_return MirtRoomCategoryView::fromJson(asMap(value));
}

QCoro::Task<MirtRoomCategoryView> MirtChatApi::renameCategory(qint64 categoryId, QString name) {
    const auto value =
        co_await data(_http, "PATCH", kMirt + u"/categories/"_s + QString::number(categoryId),
                      field(u"name"_s, name));
    co_return MirtRoomCategoryView::fromJson(asMap(value));
}

// The id is a number, so it can go into the path as it is. The answer is not read.
QCoro::Task<void> MirtChatApi::deleteCategory(qint64 categoryId) {
    co_await fetch(_http, "DELETE", kMirt + u"/categories/"_s + QString::number(categoryId));
}

QCoro::Task<QList<MirtRoomCategoryView>> MirtChatApi::reorderCategories(QList<qint64> ids,
                                                                       int uncategorizedIndex) {
    // The order of ids is the new order of the categories, and the index places the uncategorised
    // group among them. Both go in one request, so the server gets the whole arrangement at once.
    const auto value = co_await data(
        _http, "PUT", kMirt + u"/categories/order"_s,
        fields(u"ids"_s, idArray(ids), u"uncategorizedIndex"_s, uncategorizedIndex));
    co_return readList<MirtRoomCategoryView>(value);
}

// ---- stickers ----

QCoro::Task<QList<MirtStickerPackView>> MirtChatApi::stickerPacks(MirtStickerScope scope,
                                                                  std::optional<CancelToken> cancel) {
    // Both kinds are asked for by name, here and in setMyStickerPacks, so the two calls return
    // comparable lists.
    auto options = withQuery(u"scope"_s, mirtWireText(scope), u"kinds"_s, u"sticker,emoji"_s);
    options.cancelToken = std::move(cancel);
    const auto value =
        co_await data(_http, "GET", kMirt + u"/stickers/packs"_s, {}, std::move(options));
    co_return MirtStickerPacksRes::fromJson(asMap(value)).packs;
}

QCoro::Task<QList<MirtStickerPackView>> MirtChatApi::setMyStickerPacks(
    QList<QString> packIds, std::optional<CancelToken> cancel) {
    auto options = withQuery(u"kinds"_s, u"sticker,emoji"_s);
    options.cancelToken = std::move(cancel);
    // Sends the whole selection in its order, but at most the first 50 ids: from 60 the last 10
    // are left out without an error. Shorter lists go out complete.
    const auto value = co_await data(
        _http, "PUT", kMirt + u"/stickers/mine"_s,
        field(u"packIds"_s, QJsonArray::fromStringList(packIds.mid(0, 50))), std::move(options));
    co_return MirtStickerPacksRes::fromJson(asMap(value)).packs;
}

QCoro::Task<void> MirtChatApi::deleteStickerPack(QString packId, std::optional<CancelToken> cancel) {
    ApiOptions options;
    options.cancelToken = std::move(cancel);
    // encodedSegment matters doubly for a delete: an empty id would otherwise leave the path of
    // the pack collection itself.
    co_await fetch(_http, "DELETE", kMirt + u"/stickers/packs/"_s + encodedSegment(packId), {},
                   std::move(options));
}

QCoro::Task<MirtStickerImportRes> MirtChatApi::importLineStickers(QString url,
                                                                  std::optional<CancelToken> cancel) {
    // The import may take up to two minutes to answer, with the overall deadline lifted. The token
    // is set afterwards, as receiveTimeout builds fresh options.
    auto options = receiveTimeout(120'000);
    options.cancelToken = std::move(cancel);
    const auto value = co_await data(_http, "POST", kMirt + u"/stickers/import-line"_s,
                                     field(u"url"_s, url), std::move(options));
    co_return MirtStickerImportRes::fromJson(asMap(value));
}

// ---- people ----

QCoro::Task<QList<MirtUserView>> MirtChatApi::blocks() {
    const auto value = co_await data(_http, "GET", kMirt + u"/blocks"_s);
    // More lenient than the other list calls: data that is no object counts as nobody blocked.
    // Inside an object a missing "users" is empty as well, but one that is no list throws.
    if (!value.isObject()) co_return QList<MirtUserView>{};
    co_return readList<MirtUserView>(value.toObject().value(u"users"_s));
}

// Blocking and unblocking use the same path and differ only in the method, PUT or DELETE; neither
// reads the answer.
QCoro::Task<void> MirtChatApi::block(qint64 userId) {
    co_await fetch(_http, "PUT", kMirt + u"/blocks/"_s + QString::number(userId));
}

QCoro::Task<void> MirtChatApi::unblock(qint64 userId) {
    co_await fetch(_http, "DELETE", kMirt + u"/blocks/"_s + QString::number(userId));
}

QCoro::Task<QList<MirtUserView>> MirtChatApi::contacts(std::optional<QString> query,
                                                       std::optional<CancelToken> cancel) {
    QVariantMap params;
    // An empty search text is treated like none, so the parameter is left out and not sent blank.
    if (query && !query->isEmpty()) params.insert(u"q"_s, *query);
    const auto value = co_await data(_http, "GET", kMirt + u"/contacts"_s, {},
                                     cancellable(std::move(cancel), withQuery(params)));
    co_return readList<MirtUserView>(value);
}

// ---- the project-management system ----

QCoro::Task<QList<MirtTaskBoard>> MirtChatApi::taskBoards(std::optional<CancelToken> cancel) {
    const auto value =
        co_await data(_http, "GET", u"/api/boards"_s, {}, cancellable(std::move(cancel)));
    co_return readBoardEntries<MirtTaskBoard>(
        value, [](const QJsonObject& o) { return o.value(u"user_role"_s) == QJsonValue(u"viewer"_s); });
}

// Drops archived groups. Only a JSON true counts as archived, so a missing flag or the number 1
// keeps the group.
QCoro::Task<QList<MirtTaskGroup>> MirtChatApi::taskBoardGroups(qint64 boardId,
                                                               std::optional<CancelToken> cancel) {
    const auto value =
        co_await data(_http, "GET", u"/api/boards/"_s + QString::number(boardId) + u"/groups"_s, {},
                      cancellable(std::move(cancel)));
    co_return readBoardEntries<MirtTaskGroup>(
        value, [](const QJsonObject& o) { return o.value(u"is_archived"_s) == QJsonValue(true); });
}

QCoro::Task<QList<MirtTaskBoardMember>> MirtChatApi::taskBoardMembers(
    qint64 boardId, std::optional<CancelToken> cancel) {
    const auto value =
        co_await data(_http, "GET", u"/api/boards/"_s + QString::number(boardId) + u"/members"_s,
                      {}, cancellable(std::move(cancel)));
    // Nothing is filtered here, unlike boards and groups: each member goes through its own
    // fromJson.
    co_return readList<MirtTaskBoardMember>(value);
}

QCoro::Task<MirtMessageToTaskRes> MirtChatApi::messageToTask(QString messageId,
                                                             MirtMessageToTaskBody body,
                                                             std::optional<CancelToken> cancel) {
    // The server gets 60 seconds to answer, without the overall deadline.
    const auto value =
        co_await data(_http, "POST", messagePath(messageId, u"/to-task"_s), jsonBody(body.toJson()),
                      cancellable(std::move(cancel), receiveTimeout(60'000)));
    co_return MirtMessageToTaskRes::fromJson(asMap(value));
}

QCoro::Task<MirtZavoCardsResult> MirtChatApi::zavoCards(QList<MirtZavoCardRef> refs,
                                                        std::optional<CancelToken> cancel) {
    // Built from CBOR types because the references write themselves that way, which also keeps
    // their keys in written order.
    QCborArray list;
    for (const auto& ref : refs) list.append(ref.toJson());
    QCborMap body;
    body.insert(u"refs"_s, list);
    const auto value = co_await data(_http, "POST", kMirt + u"/zavo/cards"_s, jsonBody(body),
                                     cancellable(std::move(cancel)));
    MirtZavoCardsResult result;
    result.cards = zavoCardList(value);
    // Lets the caller tell an unavailable source from a search that found nothing, as both can
    // come with an empty list. Only a JSON true sets it.
    result.unavailable = value.isObject() && value.toObject().value(u"unavailable"_s) == QJsonValue(true);
    co_return result;
}

QCoro::Task<QList<MirtZavoCard>> MirtChatApi::searchZavo(MirtZavoRefType type, QString text,
                                                         std::optional<CancelToken> cancel) {
    const auto value = co_await data(
        _http, "GET", kMirt + u"/zavo/search"_s, {},
        cancellable(std::move(cancel),
                    withQuery(u"type"_s, mirtZavoInfo(type).wireText(), u"q"_s, text)));
    // Returns the cards alone, so an unusable answer looks the same as no hits; zavoCards also
    // reports the unavailable flag.
    co_return zavoCardList(value);
}

// ---- the realtime socket and the room-archived listener ----

QCoro::Task<MirtTicketRes> MirtChatApi::wsTicket(std::optional<CancelToken> cancel) {
    ApiOptions options;
    options.cancelToken = std::move(cancel);
    const auto value = co_await data(_http, "POST", kMirt + u"/ws-ticket"_s, {}, std::move(options));
    co_return MirtTicketRes::fromJson(asMap(value));
}

// The listener stays registered until the returned function is called, so the caller must keep
// that function. Dropping it does not unregister anything.
std::function<void()> MirtChatApi::listenRoomArchived(
    std::function<void(std::optional<qint64>)> onArchived) {
    // Held as a pointer to the base type so that the same pointer serves for adding and for
    // removing.
    std::shared_ptr<HttpInterceptor> interceptor =
        std::make_shared<RoomArchivedInterceptor>(std::move(onArchived));
    _http->addInterceptor(interceptor);
    // The returned function holds the client only weakly, so keeping it does not keep the client
    // alive. If the client is already gone, calling it does nothing.
    std::weak_ptr<ApiClient> weak = _http;
    return [weak, interceptor] {
        if (auto http = weak.lock()) http->removeInterceptor(interceptor);
    };
}
