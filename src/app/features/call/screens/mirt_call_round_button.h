#pragma once

#include <QtGui/QColor>
#include <QtWidgets/QAbstractButton>

// One control of the call screen and the incoming panel: a circle with an icon and a one-line
// label under it. Active: a light fill and a dark icon; inactive: a faint translucent fill and a
// light icon; a fill colour (hang up, accept) overrides both. Disabled shows the icon at 40 %.
class MirtCallRoundButton final : public QAbstractButton {
    Q_OBJECT
public:
    MirtCallRoundButton(const QString& key, int diameter = 56, QWidget* parent = nullptr);

    void setIconName(const QString& icon);
    void setLabel(const QString& label);
    void setActive(bool active);
    void setFill(const QColor& fill);
    const QString& label() const { return _label; }
    const QString& iconName() const { return _icon; }
    bool active() const { return _active; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    int _diameter;
    QString _icon;
    QString _label;
    bool _active = false;
    bool _hovered = false;
    QColor _fill;
};
