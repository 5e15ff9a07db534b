/*
 * Turns rows of the store into the records the client reads, and signs the relative addresses
 * files are fetched by. The builders nest: file views go into message views, and message views
 * into a room's last message and a room detail's pins and to-dos, so a change low down shows in
 * the records above. Stored message state and the optional overlays are laid over values already
 * taken from the rows and replace them. Signing and checking share one secret and one payload
 * form, so the two sides have to change together.
 */
#include "devserver/store/dev_views.h"

#include "devserver/http/dev_http.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/records/json_text.h"
#include "foundation/records/wire_values.h"
#include "foundation/text/text.h"

#include <QtCore/QMessageAuthenticationCode>
#include <QtCore/QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

// The least life of a signed address; rounding the expiry up adds as much as one hour more.
constexpr qint64 kUrlLifetimeMs = 24 * 60 * 60 * 1000;

QString idText(qint64 id) { return QString::number(id); }

// A word the enum does not know gives the caller's fallback instead of an error, so an odd value
// in one row cannot stop a whole view from being built.
template <class E>
E enumOr(const QString& wire, E fallback) {
    return mirtEnumFromWire<E>(wire).value_or(fallback);
}

// A quote's snippet: the whole text up to 80 code points, else its first 40.
QString snippetOf(const QString& text) {
    // The cut is shorter than the limit: a text of 80 code points passes whole, one of 81 comes
    // back as 40.
    if (mirtCodePointCount(text) <= 80) return text;
    return mirtTakeCodePoints(text, 40);
}

}  // namespace

// The store and the clock are kept by reference and must outlive this object. isOnline is called
// without a test for emptiness, and an empty std::function throws when called, so a real one has
// to be given.
DevViews::DevViews(DevStore& store, MirtClock& clock, QByteArray urlSecret,
                   std::function<bool(qint64)> isOnline)
    : _store(store), _clock(clock), _urlSecret(std::move(urlSecret)), _isOnline(std::move(isOnline)) {}

std::optional<DevUser> DevViews::cachedUser(qint64 id) { return _store.user(id); }

// Works in two stages: first the row's own columns, then, if the message has stored state, a pass
// through JSON in which the state's members replace those of the same name.
MirtMessageView DevViews::message(const DevMessage& row) {
    MirtMessageView m;
    m.id = idText(row.id);
    m.roomId = row.roomId;
    m.senderId = row.senderId;
    if (row.senderId) {
        if (const auto sender = cachedUser(*row.senderId)) m.senderName = sender->name;
    }
    m.kind = enumOr(row.kind, MirtMessageKind::unknown);
    m.text = row.text;
    // A file id without a stored file is skipped, so the view can hold fewer files than the row
    // has ids.
    for (const auto& fileId : row.fileIds) {
        if (const auto f = _store.file(fileId)) m.files.append(file(*f));
    }
    if (row.replyToId) {
        // The quote is filled by hand and not through message(), which keeps it one level deep: a
        // reply to a reply does not pull in the whole chain. If the quoted message is gone,
        // replyTo stays unset.
        if (const auto quoted = _store.message(*row.replyToId)) {
            MirtReplyRef reply;
            reply.id = idText(quoted->id);
            reply.senderId = quoted->senderId;
            if (quoted->senderId) {
                if (const auto sender = cachedUser(*quoted->senderId)) reply.senderName = sender->name;
            }
            reply.kind = enumOr(quoted->kind, MirtMessageKind::unknown);
            reply.snippet = snippetOf(quoted->text);
            m.replyTo = reply;
        }
    }
    m.mentions = mirtMentionsFromJson(row.mentions);
    m.meta = row.meta;
    m.clientMsgId = row.clientMsgId;
    m.createdAt = devIsoTime(row.createdAt);
    m.zavoRefs = mirtZavoRefsFromJson(row.zavoRefs);
    // Later changes (edit, recall, reactions, to-do) are kept as members of the view.
    const QJsonObject state = _store.messageState(row.id);
    if (state.isEmpty()) return m;
    // Turned images keep their own signed addresses: only the rotation is stored.
    const QJsonObject rotations = state.value(u"fileRotations"_s).toObject();
    // Rotations are matched by file id and have to be set before the view is turned into JSON
    // below, since the result is read back from that JSON.
    for (auto& f : m.files) {
        const QJsonObject r = rotations.value(f.id).toObject();
        if (r.isEmpty()) continue;
        f.rotation = r.value(u"rotation"_s).toInteger();
        f.rotationVer = r.value(u"rotationVer"_s).toInteger();
    }
    // Going through JSON lets any state member reach the view without being named here. A state
    // holding "text", for instance, replaces the row's text. Keys must therefore be spelled as the
    // view's JSON spells them. fileRotations is left out because its content has already been
    // spread over the files.
    QJsonObject json = mirtToJsonValue(m.toJson()).toObject();
    for (auto it = state.begin(); it != state.end(); ++it) {
        if (it.key() != u"fileRotations"_s) json.insert(it.key(), it.value());
    }
    return MirtMessageView::fromJson(json);
}

QList<MirtMessageView> DevViews::messages(const QList<DevMessage>& rows) {
    QList<MirtMessageView> out;
    out.reserve(rows.size());
    for (const auto& row : rows) out.append(message(row));
    return out;
}

// For callers without counts at hand; this asks the store for the unread counts of the one room,
// which the other overload takes ready-made.
MirtRoomView DevViews::room(const DevRoom& row, qint64 userId) {
    return room(row, userId, _store.unreadCount(row.id, userId));
}

// The view depends on who looks: role, read position, unread counts and, in a direct room, even
// the name and avatar. A userId that is not among the members leaves role and read position at
// their defaults.
MirtRoomView DevViews::room(const DevRoom& row, qint64 userId, const DevUnread& unread) {
    MirtRoomView r;
    r.id = row.id;
    r.type = enumOr(row.type, MirtRoomType::unknown);
    r.name = row.name;
    r.avatar = row.avatar;
    const auto members = _store.members(row.id);
    r.memberCount = members.size();
    for (const auto& m : members) {
        if (m.userId == userId) {
            r.myRole = enumOr(m.role, MirtMemberRole::member);
            r.lastReadId = idText(m.lastReadId);
        } else if (row.type == u"direct"_s) {
            // A direct room is shown under the other person's name and avatar. If that user has no
            // row, the room's own name and avatar stay.
            if (const auto peer = cachedUser(m.userId)) {
                r.peerId = peer->id;
                r.peerName = peer->name;
                r.name = peer->name;
                r.avatar = peer->avatar;
            }
        }
    }
    if (const auto last = _store.latestMessage(row.id)) {
        // Built by message(), so an edit or recall kept as state shows in the room list too.
        r.lastMessage = message(*last);
        r.lastMessageAt = r.lastMessage->createdAt;
    }
    r.unread = unread.unread;
    r.mentionUnread = unread.mentionUnread;
    r.temporary = row.temporary;
    r.archiveAt = row.archiveAt;
    // A temporary room is archived from its archive time on.
    if (const auto at = row.archiveAt ? mirtParseTime(*row.archiveAt) : std::nullopt;
        row.temporary && at && at->toMSecsSinceEpoch() <= _clock.nowMs()) {
        // Nothing is written back to the store: the state follows from comparing the clock at each
        // build, and a clock exactly on the archive time counts as archived.
        r.archivedAt = row.archiveAt;
    }
    // Runs last, so the overlay sees a filled record and its values win.
    if (_roomOverlay) _roomOverlay(r, userId);
    return r;
}

// Starts from room(), so the room overlay has already run when the rights below are worked out
// from myRole.
MirtRoomDetailRes DevViews::detail(const DevRoom& row, qint64 userId) {
    MirtRoomDetailRes d;
    d.room = room(row, userId);
    for (const auto& m : _store.members(row.id)) {
        const auto u = cachedUser(m.userId);
        // A member without a user row is left out of the list, while the room's memberCount counts
        // membership rows.
        if (!u) continue;
        MirtMemberView v;
        v.id = u->id;
        v.name = u->name;
        v.email = u->email;
        v.avatar = u->avatar;
        v.state = enumOr(u->state, MirtUserState::online);
        v.statusText = u->statusText;
        v.online = _isOnline(u->id);
        v.role = enumOr(m.role, MirtMemberRole::member);
        v.isGuest = u->access == u"guest"_s;
        v.lastReadId = idText(m.lastReadId);
        v.isStaff = u->access == u"staff"_s;
        d.members.append(v);
    }
    const bool group = row.type == u"group"_s;
    const bool manager = d.room.myRole == MirtMemberRole::owner || d.room.myRole == MirtMemberRole::admin;
    // Both rights need a group and an owner or admin; a direct room gives false whatever the role.
    d.canAddMembers = group && manager;
    d.canEditInfo = group && manager;
    d.directLocked = false;
    // The overlay can change the rights set above, but it runs before pins and to-dos are added
    // and so does not see those added below.
    if (_detailOverlay) _detailOverlay(d, row, userId);
    for (const qint64 id : _store.pins(row.id)) {
        if (const auto pinned = _store.message(id)) d.pins.append(message(*pinned));
    }
    // The room's to-dos, newest first; only messages with a state of their own can carry one.
    const auto stateful = _store.queryIds(
        u"SELECT s.message_id FROM message_state s JOIN messages m ON m.id = s.message_id "
        u"WHERE m.room_id = ? ORDER BY s.message_id DESC"_s,
        {row.id});
    // Whether a message is a to-do is asked of the finished view, after its state has been merged
    // in, so each candidate is built before it is kept or dropped. The query's descending ids give
    // the order.
    for (const qint64 id : stateful) {
        const auto stored = _store.message(id);
        if (!stored) continue;
        auto view = message(*stored);
        if (view.isTodo()) d.todos.append(std::move(view));
    }
    return d;
}

MirtUserView DevViews::user(const DevUser& row) {
    MirtUserView u;
    u.id = row.id;
    u.name = row.name;
    u.email = row.email;
    u.avatar = row.avatar;
    u.state = enumOr(row.state, MirtUserState::online);
    u.statusText = row.statusText;
    u.online = _isOnline(row.id);
    return u;
}

// A feature flag that is absent or not a JSON boolean reads as false, and an unknown access word
// falls back to guest.
MirtMeRes DevViews::me(const DevUser& row) {
    MirtMeRes me;
    me.user = user(row);
    me.access = enumOr(row.access, MirtAccess::guest);
    me.features.call = row.features.value(u"call"_s).toBool();
    me.features.meetingRecording = row.features.value(u"meetingRecording"_s).toBool();
    me.features.buzz = row.features.value(u"buzz"_s).toBool();
    me.notifyMode = enumOr(row.notifyMode, MirtNotifyMode::all);
    me.meetRoomNotify = true;
    // Only an announcement administrator hears of the flag; the others find out by asking.
    if (row.features.value(u"announceAdmin"_s).toBool()) me.announceAdmin = true;
    if (_meOverlay) _meOverlay(me);
    return me;
}

MirtFileRef DevViews::file(const DevFile& row) {
    MirtFileRef f;
    f.id = row.id;
    f.kind = enumOr(row.kind, MirtFileKind::file);
    f.name = row.name;
    f.mime = row.mime;
    f.size = row.size;
    f.durationMs = row.durationMs;
    f.url = fileUrl(row.id);
    // An unset playUrl means that the file is no video or that the store does not report it ready
    // to play.
    if (f.kind == MirtFileKind::video && _store.filePlayReady(row.id)) f.playUrl = filePlayUrl(row.id);
    return f;
}

// Signs the id and the expiry joined by a dot, so neither can be changed alone: id "abc" with
// expiry 3600000 signs "abc.3600000". The 32-byte HMAC becomes 43 characters that need no escaping
// in a query.
QString DevViews::signature(const QString& fileId, qint64 exp) const {
    const QByteArray payload = fileId.toUtf8() + '.' + QByteArray::number(exp);
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(payload, _urlSecret, QCryptographicHash::Sha256)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString DevViews::fileUrl(const QString& fileId) {
    // Expiry on a whole hour, so that a page fetched twice in a row carries the same address.
    const qint64 hour = 60 * 60 * 1000;
    // Whole division drops the part hour, then one hour is added. At 10:20 the sum is 10:20
    // tomorrow, cut to 10:00, and the address expires at 11:00 tomorrow. Calls within the same
    // hour get the same expiry and hence the same signature.
    const qint64 exp = (_clock.nowMs() + kUrlLifetimeMs) / hour * hour + hour;
    // The path carries the id percent-encoded, but the signature covers the plain id, so a check
    // needs the decoded one.
    return u"/api/mirt/files/"_s + QString::fromLatin1(QUrl::toPercentEncoding(fileId)) +
           u"?exp="_s + QString::number(exp) + u"&sig="_s + signature(fileId, exp);
}

// The suffix gives the play address a signature of its own. To check such an address, pass this
// text as the fileId of checkFileUrl, not the bare id.
QString DevViews::playSigned(const QString& fileId) { return fileId + u"/play"_s; }

QString DevViews::filePlayUrl(const QString& fileId) {
    const qint64 hour = 60 * 60 * 1000;
    // Same rounding as in fileUrl, so the address holds steady within the hour.
    const qint64 exp = (_clock.nowMs() + kUrlLifetimeMs) / hour * hour + hour;
    return u"/api/mirt/files/"_s + QString::fromLatin1(QUrl::toPercentEncoding(fileId)) + u"/play?exp="_s +
           QString::number(exp) + u"&sig="_s + signature(playSigned(fileId), exp);
}

// Signs the given id and expiry again and compares. The signature is judged before the time, so
// "expired" is answered only when the signature matches.
DevViews::UrlCheck DevViews::checkFileUrl(const QString& fileId, const QString& exp,
                                          const QString& sig) {
    bool ok = false;
    const qint64 expMs = exp.toLongLong(&ok);
    if (!ok || sig.isEmpty()) return UrlCheck::invalid;
    const QByteArray want = signature(fileId, expMs).toLatin1();
    const QByteArray got = sig.toLatin1();
    // The loop below indexes both arrays by the length of want, so the sizes must agree first.
    if (want.size() != got.size()) return UrlCheck::invalid;
    // Differences are gathered over the full length instead of stopping at the first, so the time
    // taken does not tell how many leading characters matched.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < want.size(); ++i) diff |= static_cast<unsigned char>(want[i] ^ got[i]);
    if (diff != 0) return UrlCheck::invalid;
    return expMs > _clock.nowMs() ? UrlCheck::valid : UrlCheck::expired;
}

QString devFileKindOfMime(const QString& mime) {
    // Drops parameters and case: "Image/PNG; q=1" becomes "image/png".
    const QString base = mime.toLower().section(u';', 0, 0).trimmed();
    // Images the client cannot show inline travel as plain files.
    static const QRegularExpression plainImages(
        u"^image/(svg\\+xml|(x-)?(ms-|windows-)?bmp|(x-)?tiff?)$"_s,
        QRegularExpression::CaseInsensitiveOption);
    // Must come before the image/ test, which would match these too: image/svg+xml, image/x-ms-bmp
    // and image/tiff end up as plain files.
    if (plainImages.match(base).hasMatch()) return u"file"_s;
    if (base.startsWith(u"image/"_s)) return u"image"_s;
    if (base.startsWith(u"video/"_s)) return u"video"_s;
    if (base.startsWith(u"audio/"_s)) return u"audio"_s;
    return u"file"_s;
}

// The limit follows the kind, not the bare type, so an SVG gets the 100 MB of a plain file and not
// the 10 MB of an image. A size equal to the limit passes.
std::optional<QString> devFileTooLargeText(const QString& mime, qint64 size) {
    const QString kind = devFileKindOfMime(mime);
    qint64 limit = 104857600;
    QString label = u"檔案"_s;
    if (kind == u"image"_s) {
        limit = 10485760;
        label = u"圖片"_s;
    } else if (kind == u"video"_s) {
        limit = 209715200;
        label = u"影片"_s;
    } else if (kind == u"audio"_s) {
        limit = 5242880;
        label = u"語音"_s;
    }
    if (size <= limit) return std::nullopt;
    // The limits are whole multiples of 1048576, so the division is exact: 209715200 gives 200.
    return label + u"不可超過 "_s + QString::number(limit / 1048576) + u"MB"_s;
}
