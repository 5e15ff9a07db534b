#pragma once

#include "foundation/state/container_handle.h"

#include <QtWidgets/QWidget>

#include <memory>

class MirtSpinner;
class ProviderContainer;
class QToolButton;
class WatchScope;

// The green of the call entry points (shade 600).
QColor mirtCallGreen();

// The call controls of the conversation header, from the call controller's state alone: nothing
// while calls are off; "回到通話" while the user's call is in this room; the join of the room's
// live call; compact: only the dialling mark while a start in this room connects; otherwise the
// voice and video starts. Starts and joins are disabled while any call connects.
class MirtCallButtons final : public QWidget {
    Q_OBJECT
public:
    MirtCallButtons(ProviderContainer& container, qint64 roomId, bool compact, QWidget* parent = nullptr);
    ~MirtCallButtons() override;

    void setCompact(bool compact);

private:
    void render();

    ProviderContainerHandle _container;
    qint64 _roomId;
    bool _compact;
    std::unique_ptr<WatchScope> _scope;
    QToolButton* _return = nullptr;
    QToolButton* _join = nullptr;
    MirtSpinner* _dialling = nullptr;
    QToolButton* _voice = nullptr;
    QToolButton* _video = nullptr;
    qint64 _joinCallId = 0;
};
