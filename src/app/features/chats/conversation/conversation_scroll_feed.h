#pragma once

#include "foundation/async/subscription.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/state/provider_container.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <functional>
#include <optional>
#include <vector>

class ConversationScroll;
class MirtTimelineView;
struct ConversationScrollDeps;

// The pane's side of following and jumps: makes the room's ConversationScroll over the message
// list, answers what it reads and calls of the room from the container (the timeline, its older
// loads, read reports, the read marks, the foreground) and feeds it the container's changes (the
// timeline, the room and its detail, the end of a screenshot, a return to the front).
class ConversationScrollFeed final : public QObject {
    Q_OBJECT
public:
    // rowKey: the list row of a message key; toast: a short notice over the pane.
    ConversationScrollFeed(ProviderContainer& container, MirtClock& clock, qint64 roomId, MirtTimelineView* list,
                           std::optional<QString> jumpTarget, std::function<QString(const QString&)> rowKey,
                           std::function<void(const QString&)> toast, QObject* parent);
    ~ConversationScrollFeed() override;

    ConversationScroll* scroll() const { return _scroll; }
    // Starts listening and the scroll's first look at the room.
    void start();

private:
    ConversationScrollDeps deps(std::function<QString(const QString&)> rowKey,
                                std::function<void(const QString&)> toast) const;

    ProviderContainerHandle _container;
    const qint64 _roomId;
    ConversationScroll* _scroll = nullptr;
    std::vector<Subscription> _subs;
};
