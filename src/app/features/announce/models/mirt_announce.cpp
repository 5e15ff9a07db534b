/*
 * Reads announcements from JSON leniently, writes the create request and derives the rules and
 * texts shown with them. Reading goes from the list to its views and from a view to its targets;
 * bad entries are dropped and bad members keep their defaults, so one odd record does not lose the
 * others. One status table serves both directions, from wire text to enum and from enum to wire
 * text or label. Validation and toJson both trim the text, so the length checked is the length
 * sent.
 */
#include "features/announce/models/mirt_announce.h"

#include "features/announce/models/mirt_announce_meta.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonValue>
#include <QtCore/QStringList>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

struct AnnounceStatusName {
    MirtAnnounceStatus status;
    QString wire;
    QString label;
};

// Needs one row for each status: one without a row would be written as "unknown", and its wire
// text would be read as unknown. Being a function-local static, the table is built on first use
// and does not depend on initialisation order.
const QList<AnnounceStatusName>& announceStatusNames() {
    static const QList<AnnounceStatusName> names{
        {MirtAnnounceStatus::pending, u"pending"_s, u"待審核"_s},
        {MirtAnnounceStatus::sent, u"sent"_s, u"已發出"_s},
        {MirtAnnounceStatus::rejected, u"rejected"_s, u"已退回"_s},
        {MirtAnnounceStatus::cancelled, u"cancelled"_s, u"已撤回"_s},
        {MirtAnnounceStatus::failed, u"failed"_s, u"發送失敗"_s},
        {MirtAnnounceStatus::unknown, u"unknown"_s, u"未知狀態"_s},
    };
    return names;
}

// A finite number truncated into range; none for anything else.
std::optional<qint64> announceTruncated(double value) {
    // NaN has to be stopped here: it compares false with both bounds below and would reach the
    // cast, which is undefined for it.
    if (!std::isfinite(value)) return std::nullopt;
    // Cuts toward zero: 7.9 gives 7 and -7.9 gives -7.
    const double t = std::trunc(value);
    // 2^63 is the first double past the range.
    if (t >= 9223372036854775808.0 || t < -9223372036854775808.0) return std::nullopt;
    return static_cast<qint64>(t);
}

QList<MirtAnnounceTarget> announceTargets(const QJsonValue& value) {
    QList<MirtAnnounceTarget> out;
    if (!value.isArray()) return out;
    for (const auto& entry : value.toArray()) {
        if (auto target = MirtAnnounceTarget::tryParse(entry)) out.append(*target);
    }
    return out;
}

// At most three names are listed, and the count added after them is the total, not the remainder:
// four users give "A、B、C 等 4 人", three give just "A、B、C". A target without a name shows as its id,
// such as "#12".
QString announceTargetNames(const QList<MirtAnnounceTarget>& targets, const QString& unit) {
    QStringList names;
    for (qsizetype i = 0; i < targets.size() && i < 3; ++i) {
        const auto& t = targets[i];
        names.append(t.name.isEmpty() ? u"#"_s + QString::number(t.id) : t.name);
    }
    QString line = names.join(u"、"_s);
    if (targets.size() > 3) line += u" 等 "_s + QString::number(targets.size()) + u' ' + unit;
    return line;
}

}  // namespace

QString mirtAnnounceStatusWire(MirtAnnounceStatus status) {
    for (const auto& n : announceStatusNames()) {
        if (n.status == status) return n.wire;
    }
    return u"unknown"_s;
}

MirtAnnounceStatus mirtAnnounceStatusParse(const QJsonValue& value) {
    if (!value.isString()) return MirtAnnounceStatus::unknown;
    const QString text = value.toString();
    for (const auto& n : announceStatusNames()) {
        // The match is exact, so "Sent" reads as unknown. The unknown row can be skipped because
        // the fallback gives the same result.
        if (n.status != MirtAnnounceStatus::unknown && n.wire == text) return n.status;
    }
    return MirtAnnounceStatus::unknown;
}

QString mirtAnnounceStatusLabel(MirtAnnounceStatus status) {
    for (const auto& n : announceStatusNames()) {
        if (n.status == status) return n.label;
    }
    return u"未知狀態"_s;
}

// The number 3.9 gives 3, but the text "3.9" gives none, because toLongLong accepts whole numbers
// only.
std::optional<qint64> mirtAnnounceInteger(const QJsonValue& value) {
    if (value.isDouble()) return announceTruncated(value.toDouble());
    if (value.isString()) {
        bool ok = false;
        const qint64 n = value.toString().toLongLong(&ok);
        if (ok) return n;
    }
    return std::nullopt;
}

std::optional<MirtAnnounceTarget> MirtAnnounceTarget::tryParse(const QJsonValue& json) {
    if (!json.isObject()) return std::nullopt;
    const QJsonObject object = json.toObject();
    const QJsonValue id = object.value(u"id"_s);
    // Stricter than mirtAnnounceInteger, which reads the announcement's own id: a target whose id
    // is the text "7" is dropped.
    if (!id.isDouble()) return std::nullopt;
    const auto number = announceTruncated(id.toDouble());
    if (!number) return std::nullopt;
    MirtAnnounceTarget target;
    target.id = *number;
    const QJsonValue name = object.value(u"name"_s);
    // A number or boolean is accepted as a name and turned into text; other kinds leave the name
    // empty, and announceTargetNames then shows the id.
    if (name.isString()) {
        target.name = name.toString();
    } else if (name.isDouble()) {
        // 17 significant digits identify a double exactly: 42 stays "42", while 0.1 becomes
        // "0.10000000000000001".
        target.name = QString::number(name.toDouble(), 'g', std::numeric_limits<double>::max_digits10);
    } else if (name.isBool()) {
        target.name = name.toBool() ? u"true"_s : u"false"_s;
    }
    return target;
}

MirtAnnounceView MirtAnnounceView::fromJson(const QJsonObject& json) {
    MirtAnnounceView v;
    v.id = mirtAnnounceInteger(json.value(u"id"_s)).value_or(0);
    const QJsonValue orgName = json.value(u"orgName"_s);
    // A non-empty display name from the server wins. Only without one is the "org" key looked up,
    // and a key outside the list leaves orgName empty.
    if (orgName.isString() && !orgName.toString().isEmpty()) {
        v.orgName = orgName.toString();
    } else {
        const QJsonValue org = json.value(u"org"_s);
        if (org.isString()) v.orgName = mirtAnnounceOrgName(org.toString()).value_or(QString());
    }
    const QJsonValue text = json.value(u"text"_s);
    if (text.isString()) v.text = text.toString();
    v.rooms = announceTargets(json.value(u"rooms"_s));
    v.users = announceTargets(json.value(u"users"_s));
    v.status = mirtAnnounceStatusParse(json.value(u"status"_s));
    v.submitter = MirtAnnounceTarget::tryParse(json.value(u"submitter"_s));
    v.reviewer = MirtAnnounceTarget::tryParse(json.value(u"reviewer"_s));
    const QJsonValue reason = json.value(u"reason"_s);
    // An empty text still sets the reason; only a missing or non-text member leaves it unset.
    if (reason.isString()) v.reason = reason.toString();
    const QJsonValue createdAt = json.value(u"createdAt"_s);
    if (createdAt.isString()) v.createdAt = createdAt.toString();
    return v;
}

MirtAnnounceListRes MirtAnnounceListRes::fromJson(const QJsonObject& json) {
    MirtAnnounceListRes res;
    const QJsonValue list = json.value(u"announcements"_s);
    if (list.isArray()) {
        for (const auto& entry : list.toArray()) {
            if (entry.isObject()) res.announcements.append(MirtAnnounceView::fromJson(entry.toObject()));
        }
    }
    // Taken as sent, apart from the list's length; a negative count passes through here and is
    // clamped in mirtAnnouncePendingCountProvider.
    res.pendingCount = mirtAnnounceInteger(json.value(u"pendingCount"_s)).value_or(0);
    return res;
}

QJsonObject MirtAnnounceCreateReq::toJson() const {
    QJsonObject json;
    json.insert(u"org"_s, org);
    json.insert(u"text"_s, text.trimmed());
    const auto ids = [](const QList<qint64>& list) {
        QJsonArray array;
        for (const qint64 id : list) array.append(id);
        return array;
    };
    if (!roomIds.isEmpty()) json.insert(u"roomIds"_s, ids(roomIds));
    if (!userIds.isEmpty()) json.insert(u"userIds"_s, ids(userIds));
    if (publishNow) json.insert(u"publishNow"_s, true);
    return json;
}

int mirtAnnounceTextLength(const QString& text) {
    // UTF-16 units would count a character outside the basic plane twice: "a😀" has length 2 here
    // but a QString size of 3.
    return static_cast<int>(QStringView(text).trimmed().toUcs4().size());
}

// The order of the checks decides which message appears when several rules are broken:
// organisation, text, missing targets, then the two limits. The limits are inclusive, so 5000 code
// points and 50 rooms pass while 5001 and 51 fail.
std::optional<QString> mirtAnnounceValidate(const std::optional<QString>& org, int roomCount,
                                            const QString& text, int userCount) {
    if (!mirtAnnounceOrgName(org)) return u"請選擇發佈名義"_s;
    const int length = mirtAnnounceTextLength(text);
    if (length == 0) return u"請輸入公告內容"_s;
    if (length > kMirtAnnounceMaxText) return u"公告內容不可超過 5000 字"_s;
    if (roomCount + userCount == 0) return u"請至少選擇一個群組或私訊對象"_s;
    if (roomCount > kMirtAnnounceMaxRooms) return u"群組最多只能選 50 個"_s;
    if (userCount > kMirtAnnounceMaxUsers) return u"私訊對象最多只能選 300 位"_s;
    return std::nullopt;
}

std::optional<QString> mirtAnnounceResultText(const MirtAnnounceView& announcement) {
    if (announcement.status == MirtAnnounceStatus::sent) return u"公告已發出"_s;
    if (announcement.status == MirtAnnounceStatus::failed) {
        // A reason of blanks only counts as none, so the message does not end in a bare colon.
        const QString reason = announcement.reason.value_or(QString()).trimmed();
        if (!reason.isEmpty()) return u"公告發送失敗："_s + reason;
        return u"公告發送失敗，可到審核分頁重試"_s;
    }
    return std::nullopt;
}

QList<MirtRoomView> mirtAnnounceEligibleRooms(const QList<MirtRoomView>& rooms) {
    QList<MirtRoomView> out;
    for (const auto& room : rooms) {
        if (room.type == MirtRoomType::group && !room.archivedAt && !room.isQuillow() && !room.bugReport) {
            out.append(room);
        }
    }
    return out;
}

// A kind without targets is left out together with its separator; with no targets at all the
// result is empty.
QString mirtAnnounceTargetsText(const MirtAnnounceView& announcement) {
    QStringList parts;
    if (!announcement.rooms.isEmpty()) parts.append(u"群組："_s + announceTargetNames(announcement.rooms, u"個"_s));
    if (!announcement.users.isEmpty()) parts.append(u"私訊："_s + announceTargetNames(announcement.users, u"人"_s));
    return parts.join(u"；"_s);
}
