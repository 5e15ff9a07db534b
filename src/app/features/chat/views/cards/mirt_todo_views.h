#pragma once

#include "features/chat/models/mirt_message.h"

#include <QtGui/QFont>
#include <QtGui/QColor>
#include <QtWidgets/QWidget>

#include <optional>

class QCheckBox;
class QLabel;

// Who is responsible for a message's to-do: up to three names, ticks for those done when
// everyone must finish, " 等 N 人" for the rest, and the progress "（d/n 人完成）".
struct MirtTodoAssigneeLineParams {
    MirtMessageView message;
    QFont font;
    QColor color;
    QString prefix;              // "・負責：" in a bubble
    QWidget* lead = nullptr;     // drawn before the names; the line takes ownership
    std::optional<int> maxLines; // overflow ends in "…" when given
};

class MirtTodoAssigneeLine : public QWidget {
    Q_OBJECT
public:
    explicit MirtTodoAssigneeLine(MirtTodoAssigneeLineParams params, QWidget* parent = nullptr);
    ~MirtTodoAssigneeLine() override;

    // The names as drawn ("" without assignees) and the progress label ("" without one).
    QString namesText() const;
    QString progressText() const;
    // The names' spoken label; empty when it is the drawn text.
    QString namesAccessibleName() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

private:
    QWidget* _names = nullptr;
    QLabel* _progress = nullptr;
};

// Wraps a to-do checkbox; when the user may not tick it, a click (also on the disabled box)
// explains why.
class MirtTodoToggleHint : public QWidget {
    Q_OBJECT
public:
    MirtTodoToggleHint(const MirtMessageView& message, std::optional<qint64> myUserId,
                       QCheckBox* checkbox, QWidget* parent = nullptr);
    ~MirtTodoToggleHint() override;

    // None when the user may tick the to-do.
    const std::optional<QString>& hint() const { return _hint; }

private:
    std::optional<QString> _hint;
};
