/*
 * Lays out two small to-do widgets: a line with an optional leading widget and the progress text,
 * and a wrapper that gives a checkbox its hint. Both take over the widgets handed to them by
 * reparenting, so these are destroyed with the new parent.
 */
#include "features/chat/views/mirt_todo_views.h"

#include "features/chat/logic/mirt_todo_labels.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>

using namespace Qt::StringLiterals;

// Plain stand-ins: the progress text and the checkbox with the hint as its tooltip.
MirtTodoAssigneeLine::MirtTodoAssigneeLine(MirtTodoAssigneeLineParams params, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (params.lead) {
        params.lead->setParent(this);
        layout->addWidget(params.lead);
    }
    const QString progress = mirtTodoProgressText(params.message);
    // Empty progress gives an empty label rather than a bare pair of brackets.
    auto* text = new QLabel(progress.isEmpty() ? QString() : u"（"_s + progress + u"）"_s, this);
    layout->addWidget(text);
}

MirtTodoAssigneeLine::~MirtTodoAssigneeLine() = default;

MirtTodoToggleHint::MirtTodoToggleHint(const MirtMessageView& message,
                                       std::optional<qint64> myUserId, QCheckBox* checkbox,
                                       QWidget* parent)
    : QWidget(parent), _hint(mirtTodoToggleHint(message, myUserId)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The checkbox is used without a null test, so the caller must pass one, unlike the optional
    // lead above.
    checkbox->setParent(this);
    layout->addWidget(checkbox);
    // Set on the wrapper: Qt passes a tooltip request up from a child that has no tooltip of its
    // own.
    if (_hint) setToolTip(*_hint);
}

MirtTodoToggleHint::~MirtTodoToggleHint() = default;
