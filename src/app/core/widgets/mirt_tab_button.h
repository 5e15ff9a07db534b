#pragma once

#include <QtWidgets/QAbstractButton>

// A tab of a page's tab row: its label, in the primary colour with an underline when chosen.
// Tabs of one row are exclusive by sharing a parent.
class MirtTabButton final : public QAbstractButton {
public:
    MirtTabButton(const QString& key, const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
};
