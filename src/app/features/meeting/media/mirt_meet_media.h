#pragma once

#include <functional>
#include <memory>

// One meeting's connection to its media room. The meeting subsystem gives it its operations.
class MirtMeetMedia {
public:
    virtual ~MirtMeetMedia() = default;
};

// Makes a new media object for each join.
using MirtMeetMediaFactory = std::function<std::shared_ptr<MirtMeetMedia>()>;

// The default factory: throws MirtUnsupportedError "未設定會議媒體實作".
MirtMeetMediaFactory mirtUnsetMeetMediaFactory();

// The meeting media over the real-time media room; start-up hands create() to the factory
// provider.
class RoomMeetMedia final : public MirtMeetMedia {
public:
    static std::shared_ptr<MirtMeetMedia> create();
};
