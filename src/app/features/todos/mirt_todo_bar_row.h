#pragma once

#include "features/chat/models/mirt_message.h"

#include <QtGui/QRgb>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

class QCheckBox;

// What one row of the to-do bar shows; the row is rebuilt only when this changes.
struct MirtTodoBarRowLook {
    MirtMessageView message;
    std::optional<qint64> myId;
    bool readOnly = false;
    bool busy = false;
    bool operator==(const MirtTodoBarRowLook&) const = default;
};

struct MirtTodoBarRowActions {
    std::function<void(const MirtMessageView&, bool ticked)> toggle;
    std::function<void(const QString& messageId)> tap;
    std::function<void(const MirtMessageView&)> assign;
    std::function<void(const MirtMessageView&)> remove;
};

// One to-do of the bar: the checkbox, "sender：snippet" (struck and faded when done) with the
// assignees under it, and the assign and cancel buttons.
class MirtTodoBarRow final : public QWidget {
    Q_OBJECT
public:
    MirtTodoBarRow(MirtTodoBarRowActions actions, QWidget* parent = nullptr);

    void setLook(const MirtTodoBarRowLook& look);

protected:
    void changeEvent(QEvent* event) override;

private:
    void build();

    MirtTodoBarRowActions _actions;
    std::optional<MirtTodoBarRowLook> _look;
    QCheckBox* _check = nullptr;
    bool _building = false;
    QRgb _builtFor = 0;
};
