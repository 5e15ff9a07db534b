#pragma once

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

class MirtSwitch;
class QHBoxLayout;
class QVariantAnimation;

// The small pieces the room information screen is made of.

// A thin indeterminate bar under the title while an action runs; it moves only while shown.
class RoomInfoBusyBar final : public QWidget {
    Q_OBJECT
public:
    explicit RoomInfoBusyBar(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {100, 2}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    qreal _phase = 0;
    QVariantAnimation* _run;
};

// A section heading in the primary colour with room above it.
class RoomInfoSectionTitle final : public QLabel {
    Q_OBJECT
public:
    RoomInfoSectionTitle(const QString& text, QWidget* parent = nullptr);
};

// A small rounded label: highlighted in the primary container's colours, else neutral.
class RoomInfoTag final : public QLabel {
    Q_OBJECT
public:
    RoomInfoTag(const QString& text, bool highlighted, QWidget* parent = nullptr);
};

// A row with an icon, a title and a subtitle; the whole row clicks (a switch row works its
// switch).
class RoomInfoTile final : public QAbstractButton {
    Q_OBJECT
public:
    RoomInfoTile(const QString& icon, const QString& title, const QString& subtitle, QWidget* parent = nullptr);

    MirtSwitch* addSwitch(const QString& key, bool on);
    void addChevron();
    void setDanger(bool danger);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void recolour();

    QString _iconName;
    bool _danger = false;
    QHBoxLayout* _row;
    QLabel* _icon;
    QLabel* _title;
    QLabel* _subtitle;
    MirtSwitch* _switch = nullptr;
};
