/*
 * Runs the development server: one loopback listener for HTTP and WebSockets, with the store, the
 * sessions and the feature objects behind it. start opens and seeds the store, builds the features
 * in order of dependency, ties them together with callbacks, registers the routes and only then
 * listens. An ordinary request goes through onRequest, where an injected fault may drop, delay or
 * fail it, and then through respond, which chooses the control interface or the public router and
 * turns exceptions into error answers. Accepted WebSocket upgrades go to the socket hub or the
 * media rooms instead. Parts holds the state that all these steps share.
 */
#include "devserver/dev_server.h"

#include "devserver/about/dev_bug_reports.h"
#include "devserver/about/dev_releases.h"
#include "devserver/auth/dev_cloud.h"
#include "devserver/auth/dev_qr_logins.h"
#include "devserver/auth/dev_sessions.h"
#include "devserver/chat/dev_announcements.h"
#include "devserver/chat/dev_boards.h"
#include "devserver/chat/dev_calls.h"
#include "devserver/chat/dev_chat.h"
#include "devserver/chat/dev_chat_actions.h"
#include "devserver/chat/dev_interactions.h"
#include "devserver/chat/dev_rooms.h"
#include "devserver/chat/dev_friends.h"
#include "devserver/chat/dev_social.h"
#include "devserver/chat/dev_stickers.h"
#include "devserver/chat/dev_sync.h"
#include "devserver/control/dev_control.h"
#include "devserver/control/dev_faults.h"
#include "devserver/control/dev_file_play.h"
#include "devserver/control/dev_file_removal.h"
#include "devserver/control/dev_message_stream.h"
#include "devserver/control/dev_reports_control.h"
#include "devserver/http/dev_http.h"
#include "devserver/http/dev_log.h"
#include "devserver/http/dev_router.h"
#include "devserver/http/dev_tcp_guard.h"
#include "devserver/media/dev_janus_admin.h"
#include "devserver/media/dev_media_rooms.h"
#include "devserver/meetings/dev_meet_rooms.h"
#include "devserver/meetings/dev_meeting_records.h"
#include "devserver/meetings/dev_meetings.h"
#include "devserver/seeds/dev_project_items.h"
#include "devserver/seeds/dev_seed.h"
#include "devserver/socket/dev_socket_hub.h"
#include "devserver/store/dev_store.h"
#include "devserver/store/dev_views.h"
#include "features/chat/models/protocol/mirt_chat_results.h"
#include "features/chat/models/protocol/mirt_ws_messages.h"
#include "foundation/clock/mirt_clock.h"

#include <QtCore/QCborMap>
#include <QtCore/QPointer>
#include <QtHttpServer/QAbstractHttpServer>
#include <QtHttpServer/QHttpServerRequest>
#include <QtHttpServer/QHttpServerResponder>
#include <QtNetwork/QTcpSocket>
#include <QtWebSockets/QWebSocket>

#include <list>

using namespace Qt::StringLiterals;

namespace {

// The names serve route lookup, fault filters and the request record alike, so they must be
// spelled as the routes spell them. Methods without a case share the name "OTHER".
QByteArray methodName(QHttpServerRequest::Method m) {
    using M = QHttpServerRequest::Method;
    switch (m) {
        case M::Get: return "GET";
        case M::Put: return "PUT";
        case M::Delete: return "DELETE";
        case M::Post: return "POST";
        case M::Head: return "HEAD";
        case M::Options: return "OPTIONS";
        case M::Patch: return "PATCH";
        default: return "OTHER";
    }
}

// The order is that of an HTTP message: status line, headers, body. Type and length are written
// here from the response itself, so r.headers needs to hold only the extra ones.
void writeResponse(QHttpServerResponder& responder, const DevResponse& r) {
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(r.status));
    responder.writeHeader("Content-Type", r.contentType);
    responder.writeHeader("Content-Length", QByteArray::number(r.body.size()));
    for (const auto& [name, value] : r.headers) responder.writeHeader(name, value);
    responder.writeBody(r.body);
}

// The HTTP side of QtHttpServer, handing every request to one function.
class DevHttpFront final : public QAbstractHttpServer {
public:
    using Handler = std::function<void(const QHttpServerRequest&, QTcpSocket*)>;
    explicit DevHttpFront(Handler handler) : _handler(std::move(handler)) {}

    // makeResponder is protected in Qt's base class; this makes it available to onRequest, which
    // needs a responder at once or keeps one for a delayed request.
    static QHttpServerResponder responderFor(const QHttpServerRequest& request, QTcpSocket* socket) {
        return makeResponder(request, socket);
    }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
        // An upgrade that is accepted here (answered by nothing) goes on to the socket hub.
        if (request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0) {
            const QString path = request.url().path();
            // For any other path this returns false, and Qt then calls missingHandler, which
            // answers 404.
            return path == u"/api/mirt/ws"_s || DevMediaRooms::isControlPath(path);
        }
        _handler(request, socket);
        return true;
    }
    // Plain requests are always reported as handled above, so only upgrades to an unknown path end
    // up here.
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override {
        auto responder = makeResponder(request, socket);
        writeResponse(responder, DevResponse::error(DevHttpError(404, u"找不到這個路徑"_s, u"mirt-not-found"_s)));
    }

private:
    Handler _handler;
};


// The scheme may be in any case: "bearer abc" gives "abc". A missing header, another scheme or a
// scheme with nothing after it gives an empty string, which authenticate treats as not signed in.
QString bearerToken(const DevRequest& request) {
    const QByteArray value = request.header("authorization").trimmed();
    const qsizetype blank = value.indexOf(' ');
    if (blank <= 0 || value.left(blank).toLower() != "bearer") return {};
    return QString::fromLatin1(value.mid(blank + 1).trimmed());
}

}  // namespace

// Members are built in the order of declaration and destroyed in reverse. The store must therefore
// stand before the sessions, QR logins and hub that are given it, and the features created in
// start are gone before any of these. Keep that order when adding a member.
struct DevServer::Parts {
    // options comes first because the initialisers after it read the member, the parameter having
    // been moved from. Without a given control token a random one is made, which controlToken()
    // returns.
    explicit Parts(DevServerOptions o)
        : options(std::move(o))
        , clock(options.clock ? *options.clock : MirtClock::system())
        , controlToken(options.controlToken.isEmpty() ? devRandomToken(24) : options.controlToken)
        , sessions(store, clock, options.ticketTtlMs)
        , qr(store, sessions, clock, options.qrTtlMs)
        , hub(store, sessions, clock, {options.helloTimeoutMs, options.idleTimeoutMs}) {}

    DevServerOptions options;
    MirtClock& clock;
    QString controlToken;
    DevStore store;
    DevSessions sessions;
    DevQrLogins qr;
    DevSocketHub hub;
    std::unique_ptr<DevViews> views;
    // The features are pointers because they can be built only in start, once the store is open.
    // They are null until then.
    std::unique_ptr<DevChat> chat;
    std::unique_ptr<DevChatActions> actions;
    std::unique_ptr<DevRooms> rooms;
    std::unique_ptr<DevSocial> social;
    std::unique_ptr<DevFriends> friends;
    std::unique_ptr<DevInteractions> interactions;
    std::unique_ptr<DevBoards> boards;
    std::unique_ptr<DevProjectItems> projectItems;
    std::unique_ptr<DevStickers> stickers;
    std::unique_ptr<DevAnnouncements> announcements;
    std::unique_ptr<DevMediaRooms> mediaRooms;
    std::unique_ptr<DevCalls> calls;
    std::unique_ptr<DevMeetings> meetings;
    std::unique_ptr<DevMeetingRecords> meetingRecords;
    std::unique_ptr<DevMeetRooms> meetRooms;
    std::unique_ptr<DevControl> control;
    std::unique_ptr<DevSendFaults> sendFaults;
    std::unique_ptr<DevSync> sync;
    std::unique_ptr<DevMessageStreams> streams;
    std::unique_ptr<DevCloud> cloud;
    std::unique_ptr<DevReleases> releases;
    std::unique_ptr<DevBugReports> bugReports;
    DevRouter router;
    std::unique_ptr<DevHttpFront> front;
    // 0 until start has bound the listener. Callbacks that build addresses read it when they are
    // called, not when they are made.
    quint16 port = 0;

    // A request whose answer waits out an injected delay. The QPointer turns null if the socket is
    // deleted in the meantime.
    struct Held {
        std::unique_ptr<QHttpServerResponder> responder;
        QPointer<QTcpSocket> socket;
        MirtTimer timer;
    };
    // A list, because each timer callback keeps an iterator to its entry, which has to stay valid
    // while other entries come and go.
    std::list<Held> held;

    // allowForbidden lets an account whose access was withdrawn through; logging out and deleting
    // the account use it.
    DevCaller authenticate(const DevRequest& request, bool allowForbidden = false);
    void registerAuthRoutes();
    void onRequest(const QHttpServerRequest& request, QTcpSocket* socket);
    DevResponse respond(const DevRequest& request, const std::optional<DevControl::Fault>& fault);
};

DevServer::DevServer(DevServerOptions options, QObject* parent)
    : QObject(parent), _d(std::make_unique<Parts>(std::move(options))) {}

// Defined here, where Parts is complete, since unique_ptr needs the full type to delete it.
DevServer::~DevServer() = default;

quint16 DevServer::port() const { return _d->port; }
// Useful only after start; before that the port in it is 0.
QUrl DevServer::baseUrl() const { return QUrl(u"http://127.0.0.1:%1"_s.arg(_d->port)); }
const QString& DevServer::controlToken() const { return _d->controlToken; }
DevSocketHub& DevServer::hub() { return _d->hub; }
// Requires a completed start, which creates the object.
DevMediaRooms& DevServer::mediaRooms() { return *_d->mediaRooms; }
int DevServer::heldRequests() const { return int(_d->held.size()); }

// The steps depend on one another: each object takes earlier ones by reference, and the listener
// opens last so that no request meets a half-built server. A failure leaves as an exception before
// any request is accepted.
void DevServer::start() {
    Parts& d = *_d;
    try {
        d.store.open(d.options.dbPath);
        // Kept in the store, so a restart on the same database goes on with the same secret and
        // makes a new one only for a fresh database.
        auto secret = d.store.meta(u"urlSecret"_s);
        if (!secret) {
            secret = devRandomToken(32);
            d.store.setMeta(u"urlSecret"_s, *secret);
        }
        // Seeding happens once per database. The mark is set even when no seed was given, so a
        // seed named at a later start on the same database is not loaded. A seed that fails to
        // load throws before the mark is set.
        if (!d.store.meta(u"seeded"_s)) {
            if (!d.options.seedJson.isEmpty()) {
                devLoadSeed(d.store, devReadSeed(d.options.seedJson), d.clock.nowMs());
            } else if (!d.options.seedPath.isEmpty()) {
                devLoadSeed(d.store, devReadSeedFile(d.options.seedPath), d.clock.nowMs());
            }
            d.store.setMeta(u"seeded"_s, u"1"_s);
        }
        // Looked up after seeding, because the named user may come from the seed.
        if (!d.options.autoApprove.isEmpty()) {
            const auto user = d.store.userByHandleOrEmail(d.options.autoApprove);
            if (!user) throw DevServerError("--auto-approve names no user of the team");
            d.qr.setAutoApprove(user->id);
        }
        // The online state belongs to the hub; the callback lets views ask for it without knowing
        // the hub.
        d.views = std::make_unique<DevViews>(d.store, d.clock, secret->toLatin1(),
                                             [&d](qint64 userId) { return d.hub.isOnline(userId); });
        d.chat = std::make_unique<DevChat>(
            d.store, *d.views, d.hub, d.clock,
            DevChat::Options{d.options.backlogLimit, kDevMaxUploadBytes});
        d.actions = std::make_unique<DevChatActions>(d.store, *d.views, d.hub, d.clock);
        d.rooms = std::make_unique<DevRooms>(d.store, *d.views, d.hub, d.clock);
        d.social = std::make_unique<DevSocial>(d.store, *d.views, d.clock);
        // The address is built on each call, because the port is still unknown at this point.
        d.friends = std::make_unique<DevFriends>(
            d.store, *d.views, d.hub, d.clock,
            DevFriends::Options{[&d] { return u"http://127.0.0.1:%1"_s.arg(d.port); }});
        // Blocking someone also removes the friend requests open between the two, which only the
        // friends object can do.
        d.social->setOnBlock([&d](qint64 by, qint64 whom) { d.friends->dropRequestsBetween(by, whom); });
        // A status reaches whoever can see the user: room members, friends and, for staff, the
        // staff directory.
        d.social->setOnStatus([&d](const MirtUserView& user) {
            // UNION drops duplicates, so a friend who also shares a room is listed once. The CASE
            // picks the other side of a friendship: for user 7 the row (3, 7) gives 3 and (7, 9)
            // gives 9. The staff part is empty unless the user is staff, and the last SELECT adds
            // the user, so that the user's own sockets hear of it too. All six placeholders take
            // the same id.
            const QList<qint64> to = d.store.queryIds(
                u"SELECT m.user_id FROM members m JOIN members mine ON mine.room_id = m.room_id "
                u"WHERE mine.user_id = ? "
                u"UNION SELECT CASE WHEN user_a = ? THEN user_b ELSE user_a END FROM friendships "
                u"WHERE user_a = ? OR user_b = ? "
                u"UNION SELECT id FROM users WHERE access = 'staff' AND "
                u"(SELECT access FROM users WHERE id = ?) = 'staff' "
                u"UNION SELECT ?"_s,
                {user.id, user.id, user.id, user.id, user.id, user.id});
            d.hub.sendToUsers(to, MirtServerMessage(MirtWsPresence{user.id, user.online, user.state, user.statusText})
                                      .encode());
        });
        // Rooms and social take the views as an argument and so are built after them. What they
        // add to a view comes back through these callbacks, set once both exist.
        d.views->setRoomOverlay([&d](MirtRoomView& room, qint64 userId) { d.rooms->overlay(room, userId); });
        d.views->setMeOverlay([&d](MirtMeRes& me) { d.social->overlay(me); });
        d.views->setDetailOverlay([&d](MirtRoomDetailRes& detail, const DevRoom& room, qint64 userId) {
            d.social->overlay(detail, room, userId);
            d.rooms->overlay(detail);
        });
        d.interactions = std::make_unique<DevInteractions>(d.store, *d.views, d.hub, d.clock);
        d.boards = std::make_unique<DevBoards>(d.store, d.clock);
        d.projectItems = std::make_unique<DevProjectItems>(d.store, *d.views);
        d.stickers = std::make_unique<DevStickers>(d.store, d.clock, d.options.stickerImportHosts);
        // The chat is older than the interactions and stickers it needs for polls and sticker
        // messages, so these two are handed to it afterwards.
        d.chat->setPollMaker([&d](const QJsonValue& poll, qint64 creatorId) {
            return d.interactions->newPoll(poll, creatorId);
        });
        d.chat->setStickerLookup([&d](const DevCaller& caller, const QString& stickerId) {
            return d.stickers->sticker(caller, stickerId);
        });
        d.announcements = std::make_unique<DevAnnouncements>(d.store, *d.views, *d.chat, d.hub, d.clock);
        // The results are not looked at, so a check refuses a send by throwing. Social is asked
        // first, and if it refuses, the announcements are not asked.
        d.chat->setSendGuard([&d](const DevCaller& caller, const DevRoom& room) {
            d.social->checkCanSend(caller, room);
            d.announcements->checkCanSend(caller, room);
        });
        DevCalls::Options callOptions;
        // Without a given secret each start makes its own, and tokens signed in an earlier run no
        // longer fit.
        callOptions.tokenSecret = d.options.callTokenSecret.isEmpty() ? devRandomToken(32).toLatin1()
                                                                      : d.options.callTokenSecret;
        // Stays null when no valid admin address is given; the media rooms are then created
        // without it.
        std::unique_ptr<DevJanusAdmin> janus;
        if (d.options.janusAdminUrl.isValid()) {
            // A half-filled configuration stops the start here, with a clear message, and does not
            // surface later at the first call.
            if (d.options.janusAdminSecret.isEmpty() || d.options.janusRoomKey.isEmpty() ||
                !d.options.janusUrl.isValid()) {
                throw DevServerError("Janus needs its API address, admin secret and room key");
            }
            janus = std::make_unique<DevJanusAdmin>(
                DevJanusAdmin::Options{d.options.janusUrl, d.options.janusAdminUrl, d.options.janusAdminSecret,
                                       d.options.janusRoomKey},
                d.clock);
        }
        d.mediaRooms = std::make_unique<DevMediaRooms>(d.clock, DevMediaRooms::Options{callOptions.tokenSecret},
                                                       std::move(janus));
        callOptions.mediaUrl = [&d](const QString& room) {
            return u"ws://127.0.0.1:%1%2"_s.arg(d.port).arg(DevMediaRooms::controlPath(room));
        };
        callOptions.roomOpened = [&d](const QString& room) { d.mediaRooms->open(room); };
        callOptions.roomClosed = [&d](const QString& room) { d.mediaRooms->close(room, u"room_deleted"_s); };
        // Meetings hand out tokens of the same room service, signed with the same secret.
        DevMeetings::Options meetingOptions;
        // These copies have to be taken before callOptions is moved into DevCalls below;
        // afterwards its members can no longer be relied on.
        meetingOptions.tokenSecret = callOptions.tokenSecret;
        meetingOptions.mediaUrl = callOptions.mediaUrl;
        meetingOptions.roomOpened = callOptions.roomOpened;
        meetingOptions.roomClosed = callOptions.roomClosed;
        meetingOptions.letIn = [&d](const QString& room, const QString& identity) {
            return d.mediaRooms->letIn(room, identity);
        };
        meetingOptions.putOut = [&d](const QString& room, const QString& identity) {
            return d.mediaRooms->putOut(room, identity, u"removed"_s);
        };
        meetingOptions.muteMic = [&d](const QString& room, const QString& identity) {
            return d.mediaRooms->muteSource(room, identity, u"microphone"_s);
        };
        meetingOptions.setRecording = [&d](const QString& room, bool on) { return d.mediaRooms->setRecording(room, on); };
        // An absent hand is passed on as JSON null.
        meetingOptions.setHand = [&d](const QString& room, const QString& identity, const std::optional<QString>& hand) {
            return d.mediaRooms->setAttribute(room, identity, u"mirt.hand"_s, hand ? QJsonValue(*hand) : QJsonValue());
        };
        meetingOptions.webUrl = [&d] { return u"http://127.0.0.1:%1"_s.arg(d.port); };
        d.calls = std::make_unique<DevCalls>(d.store, *d.chat, d.hub, d.clock, std::move(callOptions));
        // meetRooms and meetingRecords are created further down. The callback finds them through d
        // when it runs, so it must not be called before both exist.
        meetingOptions.entered = [&d](const QString& code, const std::optional<DevCaller>& caller) {
            d.meetRooms->entered(code, caller);
            d.meetingRecords->entered(code, caller);
        };
        meetingOptions.wentLive = [&d](const QString& code) { d.meetingRecords->wentLive(code); };
        meetingOptions.ended = [&d](const QString& code) { d.meetingRecords->ended(code); };
        meetingOptions.recordingSwitched = [&d](const QString& code, qint64 by, bool on) {
            d.meetingRecords->recordingSwitched(code, by, on);
        };
        // Built before the meeting records, which take the meetings by reference.
        d.meetings = std::make_unique<DevMeetings>(d.store, d.clock, std::move(meetingOptions));
        DevMeetingRecords::Options recordOptions;
        recordOptions.sendPacket = [&d](const QString& room, const QString& topic, const QByteArray& payload) {
            d.mediaRooms->sendPacket(room, topic, payload);
        };
        d.meetingRecords = std::make_unique<DevMeetingRecords>(d.store, d.clock, *d.meetings, std::move(recordOptions));
        d.meetRooms = std::make_unique<DevMeetRooms>(
            d.store, d.hub, d.clock, [&d](const QString& code) { return d.meetings->presentNames(code); },
            [&d] { return u"http://127.0.0.1:%1"_s.arg(d.port); });
        // Needs the chat, and must exist before the calls below, which all add routes to its
        // router.
        d.control = std::make_unique<DevControl>(d.controlToken, d.store, d.sessions, *d.chat, d.hub,
                                                 d.clock);
        // Routes added to this router are reached through DevControl::handle and share its
        // loopback and token checks. Their paths must begin with /_dev/, or respond would look for
        // them in the public router.
        d.sendFaults = std::make_unique<DevSendFaults>(d.control->router());
        d.friends->registerControlRoutes(d.control->router());
        d.interactions->registerControlRoutes(d.control->router());
        d.announcements->registerControlRoutes(d.control->router());
        d.calls->registerControlRoutes(d.control->router());
        d.mediaRooms->registerControlRoutes(d.control->router());
        d.meetRooms->registerControlRoutes(d.control->router());
        devRegisterFileRemoval(d.control->router(), d.store);
        devRegisterFilePlay(d.control->router(), d.store);
        devRegisterReportsControl(d.control->router(), d.store);
        d.sync = std::make_unique<DevSync>(d.store, *d.chat, d.hub);
        d.sync->registerControlRoutes(d.control->router());
        d.streams = std::make_unique<DevMessageStreams>(d.store, *d.chat, d.clock);
        d.streams->registerControlRoutes(d.control->router());
        d.releases = std::make_unique<DevReleases>(d.options.releaseVersion, d.options.releaseUrl);
        d.releases->registerControlRoutes(d.control->router());
        d.bugReports = std::make_unique<DevBugReports>(d.options.bugReportKey,
                                                       [&d] { return u"http://127.0.0.1:%1"_s.arg(d.port); });
        d.bugReports->registerControlRoutes(d.control->router());
        // Optional: without an API key cloud stays null, and the mobile sign-in route answers 400
        // "mirt-not-supported".
        if (!d.options.cloudApiKey.isEmpty()) {
            if (d.options.cloudPassword.isEmpty()) {
                throw DevServerError("the cloud identity service needs a development password");
            }
            d.cloud = std::make_unique<DevCloud>(
                DevCloud::Options{d.options.cloudApiKey, d.options.cloudPassword}, d.store,
                d.sessions, d.clock);
            d.cloud->registerRoutes(d.router);
            // Registered only together with the cloud part, so the handler can use the pointer
            // without a test.
            d.control->router().add("GET", u"/_dev/cloud/reports"_s, [&d](const DevRequest&) {
                return DevResponse::data(d.cloud->reports());
            });
        }
    } catch (const DevStoreError& e) {
        // Store and seed failures leave as DevServerError, the type that start throws for its own
        // set-up errors.
        throw DevServerError(e.what());
    } catch (const DevSeedError& e) {
        throw DevServerError(e.what());
    }

    // Set before the listener opens, so no socket can arrive while the hub has no hooks.
    d.hub.setHooks({
        [&d](qint64 userId, const std::optional<QString>& since) { return d.sync->catchUp(userId, since); },
        [&d](qint64 userId, qint64 roomId, const QString& last) { d.chat->markRead(userId, roomId, last); },
        [&d](qint64 userId, qint64 roomId) { d.chat->typing(userId, roomId); },
    });
    d.registerAuthRoutes();
    d.releases->registerRoutes(d.router);
    d.bugReports->registerRoutes(d.router);
    // The callback leaves allowForbidden at false, here and in the registrations that follow, so
    // accounts without access get 403 on routes that use it.
    d.chat->registerRoutes(d.router, [&d](const DevRequest& r) { return d.authenticate(r); });
    d.actions->registerRoutes(d.router, [&d](const DevRequest& r) { return d.authenticate(r); });
    d.rooms->registerRoutes(d.router, [&d](const DevRequest& r) { return d.authenticate(r); });
    d.social->registerRoutes(d.router, [&d](const DevRequest& r) { return d.authenticate(r); });
    d.friends->registerRoutes(d.router, [&d](const DevRequest& r) { return d.authenticate(r); });
    d.interactions->registerRoutes(d.router, [&d](const DevRequest& r) { return d.authenticate(r); });
    d.boards->registerRoutes(d.router, [&d](const DevRequest& r) { return d.authenticate(r); });
    d.projectItems->registerRoutes(d.router, [&d](const DevRequest& r) { return d.authenticate(r); });
    d.stickers->registerRoutes(d.router, [&d](const DevRequest& r) { return d.authenticate(r); });
    d.announcements->registerRoutes(d.router, [&d](const DevRequest& r) { return d.authenticate(r); });
    d.calls->registerRoutes(d.router, [&d](const DevRequest& r) { return d.authenticate(r); });
    d.meetings->registerRoutes(d.router, [&d](const DevRequest& r) { return d.authenticate(r); });
    d.meetingRecords->registerRoutes(d.router, [&d](const DevRequest& r) { return d.authenticate(r); });
    d.meetRooms->registerRoutes(d.router, [&d](const DevRequest& r) { return d.authenticate(r); });

    d.front = std::make_unique<DevHttpFront>(
        [&d](const QHttpServerRequest& request, QTcpSocket* socket) { d.onRequest(request, socket); });
    auto* tcp = new DevGuardedTcpServer(d.front.get());
    // Listens on the loopback address only, so other machines cannot connect.
    if (!tcp->listen(QHostAddress::LocalHost, d.options.port)) {
        throw DevServerError("cannot listen on 127.0.0.1:" + std::to_string(d.options.port) + ": " +
                             tcp->errorString().toStdString());
    }
    d.front->bind(tcp);
    // Read back from the listener: with option port 0 the system picks a free one, and the
    // addresses handed out must name that one.
    d.port = tcp->serverPort();
    connect(d.front.get(), &QAbstractHttpServer::newWebSocketConnection, this, [this] {
        // Takes every waiting connection, since several may be pending by the time the signal is
        // handled.
        while (_d->front->hasPendingWebSocketConnections()) {
            auto socket = _d->front->nextPendingWebSocketConnection();
            // handleRequest lets only the hub's path and media paths through, so whatever is not a
            // media path belongs to the hub.
            if (DevMediaRooms::isControlPath(socket->requestUrl().path())) {
                _d->mediaRooms->accept(std::move(socket));
            } else {
                _d->hub.accept(std::move(socket));
            }
        }
    });
}

// Resolves the bearer token to a caller or throws. Deletion is tested before withdrawn access, so
// a deleted account gets 401 even if it was also forbidden. The session hash goes into the result,
// because logout and socket tickets have to name the session and not just the user.
DevCaller DevServer::Parts::authenticate(const DevRequest& request, bool allowForbidden) {
    const QString token = bearerToken(request);
    if (token.isEmpty()) throw DevHttpError(401, u"請先登入"_s, u"mirt-unauthorized"_s);
    const QByteArray hash = devSecretHash(token);
    const auto userId = sessions.userForHash(hash);
    const auto user = userId ? store.user(*userId) : std::nullopt;
    // An unknown token, a missing user and a deleted account get the same answer, so the client
    // treats each as an ended login.
    if (!user || store.isDeleted(user->id)) {
        throw DevHttpError(401, u"登入已過期，請重新登入"_s, u"mirt-unauthorized"_s);
    }
    if (user->forbidden && !allowForbidden) {
        throw DevHttpError(403, u"沒有Velkin使用權限"_s, u"mirt-forbidden"_s);
    }
    return DevCaller{user->id, hash, *user};
}

void DevServer::Parts::registerAuthRoutes() {
    router.add("GET", u"/api/mirt/me"_s, [this](const DevRequest& r) {
        return devData(views->me(authenticate(r).user));
    });
    router.add("POST", u"/api/auth/logout"_s, [this](const DevRequest& r) {
        // An account without access must still be able to sign out.
        const DevCaller caller = authenticate(r, true);
        // Revoked before its sockets are closed, so that a client reconnecting at once cannot use
        // the session again.
        sessions.revoke(bearerToken(r));
        // Closes the sockets of this session; the user's other sessions stay connected.
        hub.closeSession(caller.sessionHash, devclose::kTicket, u"logged out"_s);
        return DevResponse::data(QCborMap());
    });
    // Only the ID tokens of this server's own identity service (--cloud-identity) are known.
    router.add("POST", u"/api/auth/firebase/mobile"_s, [this](const DevRequest& r) -> DevResponse {
        if (cloud) return cloud->exchange(r);
        // The body is checked even though the route can do nothing, so a missing idToken is
        // reported as such and not as an unsupported service.
        devRequiredText(devJsonBody(r), u"idToken"_s);
        throw DevHttpError(400, u"開發伺服器沒有雲端身分服務，請改用 QR 登入"_s,
                           u"mirt-not-supported"_s);
    });
    // The account goes with every session it holds; its messages stay for the others.
    router.add("DELETE", u"/api/auth/account"_s, [this](const DevRequest& r) {
        const DevCaller caller = authenticate(r, true);
        // One transaction, so an account is never left marked as deleted with its sessions still
        // valid, or the reverse. The sockets are closed after it; if it throws, they stay open.
        store.transaction([&] {
            store.markDeleted(caller.userId, clock.nowMs());
            sessions.revokeAllOf(caller.userId);
        });
        hub.closeUser(caller.userId, devclose::kTicket, u"account deleted"_s);
        return DevResponse::data(QCborMap());
    });

    router.add("POST", u"/api/mirt/ws-ticket"_s, [this](const DevRequest& r) {
        const DevCaller caller = authenticate(r);
        MirtTicketRes res;
        // The ticket carries the session's hash beside the user, the same hash that logout passes
        // to closeSession.
        res.ticket = sessions.issueTicket({caller.userId, caller.sessionHash});
        res.wsUrl = u"ws://127.0.0.1:%1/api/mirt/ws?ticket=%2"_s.arg(port).arg(res.ticket);
        return devData(res);
    });

    // QR login: the desktop side needs no sign-in; the scanning side does.
    router.add("POST", u"/api/mirt/qr-login"_s, [this](const DevRequest& r) {
        const QJsonObject body = devJsonBody(r);
        const QString deviceName = devOptionalText(body, u"deviceName"_s).value_or(QString());
        // Counted in UTF-16 units, as QString does, so an emoji usually counts as two or more.
        if (deviceName.size() > 200) throw DevHttpError(400, u"deviceName 過長"_s, u"mirt-bad-request"_s);
        const QString platform = devRequiredText(body, u"platform"_s);
        QHostAddress peer = r.peer;
        bool isV4 = false;
        const quint32 v4 = peer.toIPv4Address(&isV4);
        if (isV4) peer = QHostAddress(v4);
        return DevResponse::data(qr.create(deviceName, platform, peer.toString()));
    });
    router.add("GET", u"/api/mirt/qr-login/{id}"_s, [this](const DevRequest& r) {
        // The polling side has no session yet, so it identifies itself with the secret in this
        // header.
        return DevResponse::data(
            qr.poll(r.params.at(0), QString::fromLatin1(r.header("x-qr-secret"))));
    });
    router.add("POST", u"/api/mirt/qr-login/{id}/scan"_s, [this](const DevRequest& r) {
        const DevCaller caller = authenticate(r);
        return DevResponse::data(qr.scan(r.params.at(0), caller.userId));
    });
    router.add("POST", u"/api/mirt/qr-login/{id}/approve"_s, [this](const DevRequest& r) {
        const DevCaller caller = authenticate(r);
        // Both outcomes use this route, so the flag is required and a missing one is not read as
        // consent.
        const bool approve = devRequiredBool(devJsonBody(r), u"approve"_s);
        qr.approve(r.params.at(0), caller.userId, approve);
        return DevResponse::data(QCborMap());
    });
}

// Always returns a response for errors derived from std::exception, so callers can record and
// write the result without a handler of their own. Control paths are dealt with before the fault
// is looked at. A fault with status 0 was only a delay, and the request goes on to the router.
DevResponse DevServer::Parts::respond(const DevRequest& request,
                                      const std::optional<DevControl::Fault>& fault) {
    try {
        if (DevControl::isControlPath(request.path)) return control->handle(request);
        if (fault && fault->status != 0) {
            // A fault without its own text gets a general one; its code may be empty.
            DevHttpError error(fault->status,
                               fault->message.isEmpty() ? u"伺服器錯誤（測試注入）"_s : fault->message,
                               fault->code);
            if (!fault->retryAfter.isEmpty()) error.headers.append(std::make_pair(QByteArray("Retry-After"), fault->retryAfter));
            return DevResponse::error(error);
        }
        return router.dispatch(request);
    } catch (const DevHttpError& e) {
        return DevResponse::error(e);
    } catch (const std::exception& e) {
        // The cause goes to the log alone; the client gets a general 500.
        qCWarning(lcDevServer, "%s %s failed: %s", request.method.constData(),
                  qUtf8Printable(request.path), e.what());
        return DevResponse::error(DevHttpError(500, u"伺服器內部錯誤"_s, u"mirt-internal"_s));
    }
}

// Copies the request into a DevRequest and applies the faults. Send faults come first: one that
// drops the connection returns before takeFault is called and so uses up no general fault. What
// remains is answered at once or, with a delay, kept in held until its timer fires.
void DevServer::Parts::onRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    DevRequest r;
    r.method = methodName(request.method());
    r.path = request.url().path();
    r.query = request.query();
    // HTTP header names ignore case; storing them in lower case lets later lookups use one
    // spelling.
    for (const auto& [name, value] : request.headers()) r.headers.insert(name.toLower(), value);
    r.body = request.body();
    r.peer = request.remoteAddress();

    const bool controlRequest = DevControl::isControlPath(r.path);
    // Control requests are exempt from both kinds of fault, otherwise a queued fault could hit the
    // very call meant to clear it.
    const auto sendFault = controlRequest ? DevSendFaults::Taken{} : sendFaults->take(r);
    if (sendFault.refuse) {
        // Dropped unanswered and unhandled, as by a server that is down.
        control->record(r, 0);
        // abort closes the connection at once without sending anything, so the client sees it
        // break off.
        socket->abort();
        return;
    }
    if (sendFault.loseAnswer) {
        // Handled and stored, then the connection drops before any answer leaves.
        const DevResponse response = respond(r, std::nullopt);
        // The record shows the status the client never received, which lets a test tell this case
        // from a refused request, recorded as 0.
        control->record(r, response.status);
        socket->abort();
        return;
    }
    auto fault = controlRequest ? std::nullopt : control->takeFault(r);
    if (sendFault.error) {
        // The send fault replaces a general one. It has no delay, so its error is answered
        // immediately.
        DevControl::Fault f;
        f.status = sendFault.error->status();
        f.message = sendFault.error->message();
        f.code = sendFault.error->code();
        fault = f;
    }
    // Shared by the immediate and the delayed path, so both answer, record and log alike. The
    // request and fault are passed in because the delayed path runs on its own copies.
    const auto finish = [this, controlRequest](const DevRequest& req,
                                               const std::optional<DevControl::Fault>& f,
                                               QHttpServerResponder& responder) {
        const DevResponse response = respond(req, f);
        writeResponse(responder, response);
        if (!controlRequest) control->record(req, response.status);
        qCDebug(lcDevServer, "%s %s -> %d", req.method.constData(), qUtf8Printable(req.path),
                response.status);
    };

    if (!fault || fault->delayMs <= 0) {
        auto responder = DevHttpFront::responderFor(request, socket);
        finish(r, fault, responder);
        return;
    }
    // A delayed request is handled when its wait ends, as a slow server would.
    held.push_back(Held{std::make_unique<QHttpServerResponder>(DevHttpFront::responderFor(request, socket)),
                        QPointer<QTcpSocket>(socket), MirtTimer()});
    // Points to the entry just added at the back; its timer is set only now because the callback
    // needs this iterator.
    auto entry = std::prev(held.end());
    // Request, fault and finish are captured by value, since onRequest has returned by the time
    // this runs and Qt's request object may no longer be used. The responder was therefore made
    // beforehand.
    entry->timer = clock.timer(fault->delayMs, [this, entry, r, fault, finish] {
        // Taken out of the list before answering, so heldRequests no longer counts it, while the
        // responder lives on in done until the callback ends.
        Held done = std::move(*entry);
        held.erase(entry);
        // If the client has gone, the request is neither handled nor recorded: a message sent with
        // a 10 second delay and given up after 5 is never stored.
        if (done.socket && done.socket->state() == QAbstractSocket::ConnectedState) {
            finish(r, fault, *done.responder);
        }
    });
}
