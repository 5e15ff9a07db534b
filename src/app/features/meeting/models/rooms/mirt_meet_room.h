#pragma once

#include "features/meeting/models/mirt_meet_wire.h"
#include "foundation/records/record.h"

#include <QtCore/QDateTime>

#include <optional>

// What the meet-room service answers. Every reader takes any JSON value and never fails: a member
// of the wrong type reads as its default.

// A meet room's optional text: none when it is no text or blank after trimming, else as sent.
std::optional<QString> mirtMeetRoomOptText(const QJsonValue& v);
// The texts of a list, each trimmed, blanks and non-texts dropped; empty for anything else.
QList<QString> mirtMeetRoomNames(const QJsonValue& v);

// One booking of a meet room. startAt and endAt are ISO-8601 texts as the server sent them.
struct MirtMeetBooking {
    qint64 id = 0;
    QString title;
    QString startAt;
    QString endAt;
    QString userName;
    bool mine = false;
    bool canCancel = false;

    // startAt and endAt in local time; none when the text does not parse.
    std::optional<QDateTime> start() const;
    std::optional<QDateTime> end() const;

    static auto mirtRecord() {
        using F = MirtMeetBooking;
        return mirt::record(u"MirtMeetBooking", mirt::field(u"id", &F::id).readWith(&mirtMeetInt),
                            mirt::field(u"title", &F::title).readWith(&mirtMeetText),
                            mirt::field(u"startAt", &F::startAt).readWith(&mirtMeetText),
                            mirt::field(u"endAt", &F::endAt).readWith(&mirtMeetText),
                            mirt::field(u"userName", &F::userName).readWith(&mirtMeetText),
                            mirt::field(u"mine", &F::mine).readWith(&mirtMeetFlag),
                            mirt::field(u"canCancel", &F::canCancel).readWith(&mirtMeetFlag));
    }
    // An object reads leniently; anything else is none.
    static std::optional<MirtMeetBooking> tryParse(const QJsonValue& json);
    // Any value: what is no object reads as an empty one.
    static MirtMeetBooking fromJson(const QJsonValue& json);
    QCborMap toJson() const { return mirtWriteRecord(*this); }
    QString toString() const { return mirtPrintRecord(*this); }
    bool operator==(const MirtMeetBooking&) const = default;
};

std::optional<MirtMeetBooking> mirtReadMeetBooking(const QJsonValue& v);
QCborValue mirtWriteMeetBooking(const std::optional<MirtMeetBooking>& booking);

// A standing, bookable meeting room with its fixed meeting code.
struct MirtMeetRoom {
    bool canBook = true;  // true unless the server says exactly false
    QString code;
    QString name;
    std::optional<QString> descr;
    bool onAir = false;
    qint64 liveCount = 0;
    QList<QString> participants;  // names of the people inside, trimmed
    std::optional<QString> currentTitle;
    std::optional<QString> topic;
    std::optional<MirtMeetBooking> nextBooking;
    qint64 recordingCount = 0;
    qint64 minutesCount = 0;

    static auto mirtRecord() {
        using F = MirtMeetRoom;
        return mirt::record(u"MirtMeetRoom", mirt::field(u"canBook", &F::canBook).readWith(&mirtMeetFlagOrTrue),
                            mirt::field(u"code", &F::code).readWith(&mirtMeetText),
                            mirt::field(u"name", &F::name).readWith(&mirtMeetText),
                            mirt::field(u"descr", &F::descr).readWith(&mirtMeetRoomOptText),
                            mirt::field(u"onAir", &F::onAir).readWith(&mirtMeetFlag),
                            mirt::field(u"liveCount", &F::liveCount).readWith(&mirtMeetInt),
                            mirt::field(u"participants", &F::participants).readWith(&mirtMeetRoomNames),
                            mirt::field(u"currentTitle", &F::currentTitle).readWith(&mirtMeetRoomOptText),
                            mirt::field(u"topic", &F::topic).readWith(&mirtMeetRoomOptText),
                            mirt::field(u"nextBooking", &F::nextBooking)
                                .readWith(&mirtReadMeetBooking)
                                .writeWith(&mirtWriteMeetBooking),
                            mirt::field(u"recordingCount", &F::recordingCount).readWith(&mirtMeetInt),
                            mirt::field(u"minutesCount", &F::minutesCount).readWith(&mirtMeetInt));
    }
    static MirtMeetRoom fromJson(const QJsonValue& json);
    QCborMap toJson() const { return mirtWriteRecord(*this); }
    QString toString() const { return mirtPrintRecord(*this); }
    bool operator==(const MirtMeetRoom&) const = default;
};

// A new booking; times are written in UTC.
struct MirtCreateBookingBody {
    QString title;
    QDateTime startAt;
    QDateTime endAt;

    // {"title": …, "startAt": ISO-8601 UTC, "endAt": ISO-8601 UTC}
    QByteArray toJsonText() const;
    bool operator==(const MirtCreateBookingBody&) const = default;
};
