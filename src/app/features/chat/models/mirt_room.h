#pragma once

#include "features/chat/models/mirt_message.h"
#include "features/chat/models/mirt_notify_mode.h"
#include "foundation/records/record.h"

#include <QtCore/QDateTime>
#include <QtCore/QJsonObject>
#include <QtCore/QString>

#include <optional>

// One chat room as the signed-in user sees it.

enum class MirtRoomType { direct, group, quillow, unknown };
inline constexpr MirtEnumEntry<MirtRoomType> kMirtRoomTypes[] = {
    {MirtRoomType::direct, u"direct"},
    {MirtRoomType::group, u"group"},
    {MirtRoomType::quillow, u"quillow"},
    {MirtRoomType::unknown, u"unknown"},
};
constexpr MirtEnumInfo<MirtRoomType> mirtEnumInfo(MirtRoomType) {
    return {u"MirtRoomType", kMirtRoomTypes};
}

enum class MirtMemberRole { owner, admin, member };
inline constexpr MirtEnumEntry<MirtMemberRole> kMirtMemberRoles[] = {
    {MirtMemberRole::owner, u"owner"},
    {MirtMemberRole::admin, u"admin"},
    {MirtMemberRole::member, u"member"},
};
constexpr MirtEnumInfo<MirtMemberRole> mirtEnumInfo(MirtMemberRole) {
    return {u"MirtMemberRole", kMirtMemberRoles};
}

// The organisation whose official announcement room this is.
struct MirtRoomOfficial {
    QString org;

    static auto mirtRecord() {
        return mirt::record(u"MirtRoomOfficial", mirt::field(u"org", &MirtRoomOfficial::org));
    }
    MIRT_RECORD(MirtRoomOfficial)
};

// The service a room is bridged to.
struct MirtRoomBridge {
    QString kind = QStringLiteral("quillow");

    static auto mirtRecord() {
        return mirt::record(u"MirtRoomBridge", mirt::field(u"kind", &MirtRoomBridge::kind));
    }
    MIRT_RECORD(MirtRoomBridge)
};

struct MirtRoomView {
    qint64 id = 0;
    MirtRoomType type = MirtRoomType::unknown;
    QString name;
    std::optional<QString> avatar;
    std::optional<qint64> peerId;
    qint64 memberCount = 0;
    std::optional<qint64> boardId;
    std::optional<MirtMessageView> lastMessage;
    std::optional<QString> lastMessageAt;
    qint64 unread = 0;
    qint64 mentionUnread = 0;
    MirtMemberRole myRole = MirtMemberRole::member;
    std::optional<QString> mutedUntil;
    std::optional<MirtNotifyMode> notifyMode;  // none: the account default applies
    std::optional<QString> pinnedAt;
    QString lastReadId = QStringLiteral("0");
    std::optional<QString> nickname;
    std::optional<QString> peerName;
    std::optional<bool> hidden;  // none and false both mean shown
    std::optional<qint64> categoryId;
    std::optional<MirtRoomBridge> bridge;
    bool temporary = false;
    std::optional<QString> archiveAt;
    std::optional<QString> archivedAt;  // set means archived
    std::optional<MirtRoomOfficial> official;
    std::optional<QJsonObject> bugReport;  // present only on bug-report rooms

    static auto mirtRecord() {
        using F = MirtRoomView;
        return mirt::record(
            u"MirtRoomView", mirt::required(u"id", &F::id),
            mirt::required(u"type", &F::type).orElse<MirtRoomType::unknown>(),
            mirt::field(u"name", &F::name), mirt::field(u"avatar", &F::avatar),
            mirt::field(u"peerId", &F::peerId), mirt::field(u"memberCount", &F::memberCount),
            mirt::field(u"boardId", &F::boardId), mirt::field(u"lastMessage", &F::lastMessage),
            mirt::field(u"lastMessageAt", &F::lastMessageAt), mirt::field(u"unread", &F::unread),
            mirt::field(u"mentionUnread", &F::mentionUnread),
            mirt::field(u"myRole", &F::myRole).orElse<MirtMemberRole::member>(),
            mirt::field(u"mutedUntil", &F::mutedUntil),
            mirt::field(u"notifyMode", &F::notifyMode).orNone(),
            mirt::field(u"pinnedAt", &F::pinnedAt), mirt::field(u"lastReadId", &F::lastReadId),
            mirt::field(u"nickname", &F::nickname), mirt::field(u"peerName", &F::peerName),
            mirt::field(u"hidden", &F::hidden), mirt::field(u"categoryId", &F::categoryId),
            mirt::field(u"bridge", &F::bridge), mirt::field(u"temporary", &F::temporary),
            mirt::field(u"archiveAt", &F::archiveAt), mirt::field(u"archivedAt", &F::archivedAt),
            mirt::field(u"official", &F::official), mirt::field(u"bugReport", &F::bugReport));
    }
    MIRT_RECORD(MirtRoomView)

    bool isMuted(const QDateTime& now) const;
    // Held to mentions only: muted, or an effective mode of mention (a direct room always
    // alerts in full unless muted).
    bool isQuiet(const QDateTime& now, std::optional<MirtNotifyMode> defaultMode) const;
    // Belongs to the companion project service (by type, or by a bridge of that kind).
    bool isQuillow() const;
    bool showsTemporaryBadge() const { return temporary || archivedAt.has_value(); }
};

// Whether a mute lasts past now: false for none or a text that does not parse.
bool mirtMutedAt(const std::optional<QString>& mutedUntil, const QDateTime& now);
