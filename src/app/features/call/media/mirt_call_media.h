#pragma once

#include <functional>
#include <memory>

// One call's connection to its media room. The calls subsystem gives it its operations.
class MirtCallMedia {
public:
    virtual ~MirtCallMedia() = default;
};

// Makes a new media object for each connect attempt.
using MirtCallMediaFactory = std::function<std::shared_ptr<MirtCallMedia>()>;

// The default factory: throws MirtUnsupportedError "未設定通話媒體實作".
MirtCallMediaFactory mirtUnsetCallMediaFactory();

// The call media over the real-time media room; start-up hands create() to the factory
// provider.
class RoomCallMedia final : public MirtCallMedia {
public:
    static std::shared_ptr<MirtCallMedia> create();
};
