#pragma once

#include "foundation/records/enum_table.h"

#include <QtCore/QJsonValue>

// The meeting service's value sets. Wire texts are exact and case-sensitive; the order of the
// status is part of the type (the list's texts depend on it).

enum class MirtMeetingStatus { scheduled, live, ended, cancelled, unknown };
inline constexpr MirtEnumEntry<MirtMeetingStatus> kMirtMeetingStatuses[] = {
    {MirtMeetingStatus::scheduled, u"scheduled"}, {MirtMeetingStatus::live, u"live"},
    {MirtMeetingStatus::ended, u"ended"},         {MirtMeetingStatus::cancelled, u"cancelled"},
    {MirtMeetingStatus::unknown, u"unknown"},
};
constexpr MirtEnumInfo<MirtMeetingStatus> mirtEnumInfo(MirtMeetingStatus) {
    return {u"MirtMeetingStatus", kMirtMeetingStatuses};
}

// `room`: the standing meeting of a bookable meeting room.
enum class MirtMeetingKind { meeting, room };
inline constexpr MirtEnumEntry<MirtMeetingKind> kMirtMeetingKinds[] = {
    {MirtMeetingKind::meeting, u"meeting"},
    {MirtMeetingKind::room, u"room"},
};
constexpr MirtEnumInfo<MirtMeetingKind> mirtEnumInfo(MirtMeetingKind) { return {u"MirtMeetingKind", kMirtMeetingKinds}; }

enum class MirtMeetingRecStatus { recording, processing, done, failed, unknown };
inline constexpr MirtEnumEntry<MirtMeetingRecStatus> kMirtMeetingRecStatuses[] = {
    {MirtMeetingRecStatus::recording, u"recording"}, {MirtMeetingRecStatus::processing, u"processing"},
    {MirtMeetingRecStatus::done, u"done"},           {MirtMeetingRecStatus::failed, u"failed"},
    {MirtMeetingRecStatus::unknown, u"unknown"},
};
constexpr MirtEnumInfo<MirtMeetingRecStatus> mirtEnumInfo(MirtMeetingRecStatus) {
    return {u"MirtMeetingRecStatus", kMirtMeetingRecStatuses};
}

// What a stage tile shows; never on the wire.
enum class MirtMeetTileSource { camera, screen, selfScreen };
inline constexpr MirtEnumEntry<MirtMeetTileSource> kMirtMeetTileSources[] = {
    {MirtMeetTileSource::camera, u"camera"},
    {MirtMeetTileSource::screen, u"screen"},
    {MirtMeetTileSource::selfScreen, u"selfScreen"},
};
constexpr MirtEnumInfo<MirtMeetTileSource> mirtEnumInfo(MirtMeetTileSource) {
    return {u"MirtMeetTileSource", kMirtMeetTileSources};
}

// Never fail: a text naming no value (absence included) reads as `unknown`, or `meeting`.
// "unknown" itself is no wire text of the service, but reads as `unknown` all the same.
MirtMeetingStatus mirtReadMeetingStatus(const QJsonValue& v);
MirtMeetingKind mirtReadMeetingKind(const QJsonValue& v);
MirtMeetingRecStatus mirtReadMeetingRecStatus(const QJsonValue& v);
