#pragma once

#include <QtWidgets/QAbstractButton>

// A two-state switch drawn as a rounded track with its thumb. It shows what the owner says, so
// a click only reports the wish (clicked) and the owner sets the state with setChecked.
class MirtSwitch final : public QAbstractButton {
    Q_OBJECT
public:
    explicit MirtSwitch(const QString& key, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {52, 32}; }

protected:
    void nextCheckState() override {}
    void paintEvent(QPaintEvent* event) override;
};
