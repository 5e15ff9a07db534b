/*
 * Manages Janus video rooms over one WebSocket to its admin API. The public calls build JSON
 * requests that end in send(), which files each in _pending under a fresh transaction name.
 * flush() transmits the unsent ones once the socket is connected, and onText() finds an answer's
 * entry by that name. An entry leaves by answer, by timeout or by onClosed(), the last two
 * reporting nullopt, so a callback runs at most once.
 */
#include "devserver/media/dev_janus_admin.h"

#include "devserver/http/dev_log.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtNetwork/QNetworkRequest>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kJanusAdminTimeoutMs = 10'000;
const QString kJanusVideoRoom = u"janus.plugin.videoroom"_s;

// A VideoRoom answer that is not an error.
bool janusPluginOk(const std::optional<QJsonObject>& answer, const QString& expected) {
    // Two verdicts are needed: the outer "success" only says that the plugin was reached, while a
    // refusal by the plugin itself comes inside "response" with an error_code. A missing answer
    // counts as failure.
    if (!answer || answer->value(u"janus"_s).toString() != u"success"_s) return false;
    const QJsonObject response = answer->value(u"response"_s).toObject();
    return response.value(u"videoroom"_s).toString() == expected && !response.contains(u"error_code"_s);
}

QString janusSecretText(const QByteArray& secret) { return QString::fromLatin1(secret); }

}  // namespace

// Nothing is dialled here; the first send() opens the socket.
DevJanusAdmin::DevJanusAdmin(Options options, MirtClock& clock) : _options(std::move(options)), _clock(clock) {
    connect(&_socket, &QWebSocket::connected, this, &DevJanusAdmin::flush);
    connect(&_socket, &QWebSocket::textMessageReceived, this, &DevJanusAdmin::onText);
    connect(&_socket, &QWebSocket::disconnected, this, &DevJanusAdmin::onClosed);
}

// Signals are detached first so that abort() cannot reach onClosed() during destruction. Waiting
// callbacks are dropped without being called.
DevJanusAdmin::~DevJanusAdmin() {
    QObject::disconnect(&_socket, nullptr, this, nullptr);
    _pending.clear();
    _socket.abort();
}

// The room starts private with an empty list of allowed tokens, which admit() fills. done(true)
// needs both the creation and the switching on of that check to succeed, so done(false) does not
// prove that no room was created.
void DevJanusAdmin::createRoom(qint64 room, const QByteArray& secret, Done done) {
    QJsonObject request{{u"request"_s, u"create"_s},
                        {u"room"_s, static_cast<double>(room)},
                        {u"admin_key"_s, janusSecretText(_options.roomKey)},
                        {u"secret"_s, janusSecretText(secret)},
                        {u"permanent"_s, false},
                        {u"is_private"_s, true},
                        {u"allowed"_s, QJsonArray()},
                        {u"require_pvtid"_s, true},
                        {u"publishers"_s, 16},
                        {u"audiocodec"_s, u"opus"_s},
                        {u"videocodec"_s, u"vp8"_s},
                        {u"bitrate"_s, 1'700'000},
                        {u"notify_joining"_s, true}};
    // Everything is captured by value, because the answer arrives after createRoom() has returned.
    plugin(request, [this, room, secret, done = std::move(done)](const std::optional<QJsonObject>& answer) {
        if (!janusPluginOk(answer, u"created"_s)) {
            qCWarning(lcDevServer, "media: Janus did not create a room");
            done(false);
            return;
        }
        // An empty list at creation leaves the check off in some versions: switch it on.
        QJsonObject enable{{u"request"_s, u"allowed"_s},
                           {u"room"_s, static_cast<double>(room)},
                           {u"secret"_s, janusSecretText(secret)},
                           {u"action"_s, u"enable"_s}};
        plugin(enable, [done](const std::optional<QJsonObject>& enabled) {
            done(janusPluginOk(enabled, u"success"_s));
        });
    });
}

void DevJanusAdmin::destroyRoom(qint64 room, const QByteArray& secret) {
    plugin({{u"request"_s, u"destroy"_s},
            {u"room"_s, static_cast<double>(room)},
            {u"secret"_s, janusSecretText(secret)},
            {u"permanent"_s, false}},
           [](const std::optional<QJsonObject>& answer) {
               if (!janusPluginOk(answer, u"destroyed"_s)) qCInfo(lcDevServer, "media: Janus did not destroy a room");
           });
}

// Admission takes two steps in order: Janus itself learns the token, limited to the video room
// plugin, then the room's list does. If the first fails the room is left untouched; if the second
// fails the token stays known to Janus until revoke() removes it.
void DevJanusAdmin::admit(qint64 room, const QByteArray& secret, const QByteArray& token, Done done) {
    QJsonObject add{{u"janus"_s, u"add_token"_s},
                    {u"token"_s, QString::fromLatin1(token)},
                    {u"plugins"_s, QJsonArray{kJanusVideoRoom}}};
    send(add, [this, room, secret, token, done = std::move(done)](const std::optional<QJsonObject>& answer) {
        if (!answer || answer->value(u"janus"_s).toString() != u"success"_s) {
            done(false);
            return;
        }
        QJsonObject allow{{u"request"_s, u"allowed"_s},
                          {u"room"_s, static_cast<double>(room)},
                          {u"secret"_s, janusSecretText(secret)},
                          {u"action"_s, u"add"_s},
                          {u"allowed"_s, QJsonArray{QString::fromLatin1(token)}}};
        plugin(allow, [done](const std::optional<QJsonObject>& allowed) { done(janusPluginOk(allowed, u"success"_s)); });
    });
}

// Undoes both steps of admit() without waiting for or checking the answers. Removing the token
// bars a new entry but does not put out a participant already inside, hence the kick when a feed
// is given.
void DevJanusAdmin::revoke(qint64 room, const QByteArray& secret, const QByteArray& token,
                           std::optional<qint64> feed) {
    const auto ignore = [](const std::optional<QJsonObject>&) {};
    plugin({{u"request"_s, u"allowed"_s},
            {u"room"_s, static_cast<double>(room)},
            {u"secret"_s, janusSecretText(secret)},
            {u"action"_s, u"remove"_s},
            {u"allowed"_s, QJsonArray{QString::fromLatin1(token)}}},
           ignore);
    send({{u"janus"_s, u"remove_token"_s}, {u"token"_s, QString::fromLatin1(token)}}, ignore);
    if (feed) {
        plugin({{u"request"_s, u"kick"_s},
                {u"room"_s, static_cast<double>(room)},
                {u"secret"_s, janusSecretText(secret)},
                {u"id"_s, static_cast<double>(*feed)}},
               ignore);
    }
}

// The callback gets the whole outer answer, which janusPluginOk() unpacks.
void DevJanusAdmin::plugin(QJsonObject request, Answer answer) {
    send({{u"janus"_s, u"message_plugin"_s}, {u"plugin"_s, kJanusVideoRoom}, {u"request"_s, request}},
         std::move(answer));
}

void DevJanusAdmin::send(QJsonObject message, Answer answer) {
    // Names run v1, v2 and so on and are not restarted with a new connection, so a late answer
    // cannot be taken for that of a newer request.
    const QString transaction = u"v%1"_s.arg(++_lastTransaction);
    message.insert(u"transaction"_s, transaction);
    message.insert(u"admin_secret"_s, janusSecretText(_options.adminSecret));
    // Filed before the socket is touched, so that flush() and onClosed() find the request whatever
    // the connection does next.
    Pending& p = _pending[transaction];
    p.message = std::move(message);
    p.answer = std::move(answer);
    // The time runs from here, not from transmission, so connecting uses up part of the ten
    // seconds.
    p.timeout = _clock.timer(kJanusAdminTimeoutMs, [this, transaction] {
        const auto it = _pending.find(transaction);
        if (it == _pending.end()) return;
        Answer late = std::move(it->second.answer);
        _pending.erase(it);
        qCWarning(lcDevServer, "media: Janus's admin API did not answer in time");
        late(std::nullopt);
    });
    // While the socket is still connecting neither branch applies: the request waits for the
    // connected signal, which calls flush().
    if (_socket.state() == QAbstractSocket::ConnectedState) {
        flush();
    } else if (_socket.state() == QAbstractSocket::UnconnectedState) {
        QNetworkRequest request(_options.adminUrl);
        // Janus picks the API by WebSocket subprotocol; this one selects the admin API.
        request.setRawHeader("Sec-WebSocket-Protocol", "janus-admin-protocol");
        _socket.open(request);
    }
}

void DevJanusAdmin::flush() {
    for (auto& [transaction, p] : _pending) {
        if (p.sent) continue;
        // Sent entries stay in _pending until answered; without the mark each later flush() would
        // send them again.
        p.sent = true;
        _socket.sendTextMessage(QString::fromUtf8(QJsonDocument(p.message).toJson(QJsonDocument::Compact)));
    }
}

void DevJanusAdmin::onText(const QString& text) {
    const QJsonObject answer = QJsonDocument::fromJson(text.toUtf8()).object();
    const auto it = _pending.find(answer.value(u"transaction"_s).toString());
    // An ack only confirms receipt, so the entry stays for the real answer. Text that is not a
    // JSON object yields an empty name, which matches no entry.
    if (it == _pending.end() || answer.value(u"janus"_s).toString() == u"ack"_s) return;
    // Taken out and erased before the call, because the callback may itself call send() and change
    // _pending, as the one in createRoom() does.
    Answer done = std::move(it->second.answer);
    _pending.erase(it);
    done(answer);
}

// Everything waiting fails with the connection (a Janus that is down fails at once instead of
// being dialled again and again); the next request opens a new one.
void DevJanusAdmin::onClosed() {
    // Callbacks are collected first, since one that calls send() would change _pending during the
    // loop. Requests they add come after the clear() and so survive it.
    std::vector<Answer> failed;
    for (auto& [transaction, p] : _pending) failed.push_back(std::move(p.answer));
    _pending.clear();
    for (auto& answer : failed) answer(std::nullopt);
}
