#pragma once

#include "features/chat/models/chat_message.h"
#include "foundation/state/providers.h"

#include <QCoro/QCoroTask>
#include <QtCore/QString>

#include <exception>
#include <functional>
#include <memory>
#include <vector>

// One chat pane as the screenshot tools see it: whether it is on screen, its room, whether it
// may send, its name, and how to send a finished screenshot into it.
struct ScreenshotTarget {
    std::function<bool()> isActive;
    std::function<qint64()> roomId;
    std::function<bool()> canSend;
    std::function<QString()> roomName;
    // Fails with ScreenshotSendRefused when the conversation did not send it.
    std::function<QCoro::Task<void>(ChatLocalAttachment)> send;
};

// The conversation refused a screenshot; the screenshot tools fall back to the clipboard.
class ScreenshotSendRefused final : public std::exception {
public:
    const char* what() const noexcept override { return "screenshot refused"; }
};

// The panes that can take a screenshot, in the order they registered.
class ScreenshotTargetRegistry {
public:
    void add(std::shared_ptr<ScreenshotTarget> target);
    void remove(const std::shared_ptr<ScreenshotTarget>& target);
    // The most recently registered target that is active, or none.
    std::shared_ptr<ScreenshotTarget> current() const;
    const std::vector<std::shared_ptr<ScreenshotTarget>>& targets() const { return _targets; }

private:
    std::vector<std::shared_ptr<ScreenshotTarget>> _targets;
};

// The one registry of the process; empty until panes register.
extern const Provider<std::shared_ptr<ScreenshotTargetRegistry>> screenshotTargetRegistryProvider;
