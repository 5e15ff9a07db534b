#pragma once

#include "features/chat/models/mirt_room.h"

#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

// Where an announcement stands; the wire text is the name. Anything else reads as unknown.
enum class MirtAnnounceStatus { pending, sent, rejected, cancelled, failed, unknown };

QString mirtAnnounceStatusWire(MirtAnnounceStatus status);
MirtAnnounceStatus mirtAnnounceStatusParse(const QJsonValue& value);
// The status chip's label.
QString mirtAnnounceStatusLabel(MirtAnnounceStatus status);

// A room, user, submitter or reviewer named by an announcement.
struct MirtAnnounceTarget {
    qint64 id = 0;
    QString name;

    // Only an object whose "id" is a number (fractions dropped).
    static std::optional<MirtAnnounceTarget> tryParse(const QJsonValue& json);
    bool operator==(const MirtAnnounceTarget&) const = default;
};

// One announcement as the server returns it. The reader never fails: odd members read as their
// defaults, malformed targets are dropped.
struct MirtAnnounceView {
    qint64 id = 0;
    QString orgName;
    QString text;
    QList<MirtAnnounceTarget> rooms;
    QList<MirtAnnounceTarget> users;
    MirtAnnounceStatus status = MirtAnnounceStatus::unknown;
    std::optional<MirtAnnounceTarget> submitter;
    std::optional<MirtAnnounceTarget> reviewer;
    std::optional<QString> reason;
    QString createdAt;

    static MirtAnnounceView fromJson(const QJsonObject& json);
    bool operator==(const MirtAnnounceView&) const = default;
};

struct MirtAnnounceListRes {
    QList<MirtAnnounceView> announcements;
    qint64 pendingCount = 0;

    static MirtAnnounceListRes fromJson(const QJsonObject& json);
    bool operator==(const MirtAnnounceListRes&) const = default;
};

struct MirtAnnounceCreateReq {
    QString org;
    QString text;  // as typed; written trimmed
    QList<qint64> roomIds;
    QList<qint64> userIds;
    bool publishNow = false;

    // Empty lists and a false publishNow are left out.
    QJsonObject toJson() const;
};

// A number (fractions dropped) or a text holding an integer; none otherwise.
std::optional<qint64> mirtAnnounceInteger(const QJsonValue& value);

inline constexpr int kMirtAnnounceMaxText = 5000;
inline constexpr int kMirtAnnounceMaxRooms = 50;
inline constexpr int kMirtAnnounceMaxUsers = 300;

// Code points of the trimmed text.
int mirtAnnounceTextLength(const QString& text);
// The first rule a new announcement breaks, or none.
std::optional<QString> mirtAnnounceValidate(const std::optional<QString>& org, int roomCount,
                                            const QString& text, int userCount);
// What to tell after an action returned the announcement; none: the caller's own text.
std::optional<QString> mirtAnnounceResultText(const MirtAnnounceView& announcement);
// The rooms an announcement may go to, in the given order.
QList<MirtRoomView> mirtAnnounceEligibleRooms(const QList<MirtRoomView>& rooms);
// "群組：A、B、C 等 5 個；私訊：F".
QString mirtAnnounceTargetsText(const MirtAnnounceView& announcement);
