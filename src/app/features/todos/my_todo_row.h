#pragma once

#include "features/chat/models/mirt_message.h"

#include <QtGui/QRgb>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

class QCheckBox;

// What one row of the my-to-dos page shows; the row is rebuilt only when this changes.
struct MirtMyTodoLook {
    MirtMessageView message;
    QString roomName;
    std::optional<qint64> myId;
    bool busy = false;
    bool operator==(const MirtMyTodoLook&) const = default;
};

struct MirtMyTodoActions {
    std::function<void(const MirtMessageView&, bool ticked)> toggle;
    std::function<void(const MirtMessageView&)> open;
    std::function<void(const MirtMessageView&)> assign;
};

// One to-do across rooms: the checkbox, "room・sender" with "指派給我", the snippet (struck and
// faded when done), the assignees and the assign button; a tap elsewhere opens the message.
class MirtMyTodoRow final : public QWidget {
    Q_OBJECT
public:
    explicit MirtMyTodoRow(MirtMyTodoActions actions, QWidget* parent = nullptr);

    void setLook(const MirtMyTodoLook& look);

protected:
    void changeEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void build();

    MirtMyTodoActions _actions;
    std::optional<MirtMyTodoLook> _look;
    QCheckBox* _check = nullptr;
    bool _building = false;
    QRgb _builtFor = 0;
};
