#pragma once

#include <QtWidgets/QWidget>

class QAbstractButton;
class QLabel;

// A titled section whose body opens and closes on a tap of its title row (the row carries the
// section's key as its objectName). It starts collapsed unless told otherwise and keeps its
// state for as long as it lives; setExpanded changes it at once, without animation.
class MirtExpandableSection final : public QWidget {
    Q_OBJECT
public:
    MirtExpandableSection(const QString& title, const QString& key, QWidget* body, bool expanded = false,
                          QWidget* parent = nullptr);

    bool isExpanded() const { return _expanded; }
    void setExpanded(bool expanded);
    QAbstractButton* titleRow() const { return _row; }
    QWidget* body() const { return _body; }

Q_SIGNALS:
    void expandedChanged(bool expanded);

protected:
    void changeEvent(QEvent* event) override;

private:
    void renderChevron();

    QAbstractButton* _row = nullptr;
    QLabel* _title = nullptr;
    QLabel* _chevron = nullptr;
    QWidget* _body;
    bool _expanded = false;
};
