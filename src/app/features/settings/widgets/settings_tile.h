#pragma once

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>

class MirtSpinner;
class MirtSwitch;
class QHBoxLayout;
class QVBoxLayout;

// A section heading of the settings: label-large text in the primary colour.
class SettingsSectionHeader final : public QLabel {
    Q_OBJECT
public:
    explicit SettingsSectionHeader(const QString& text, QWidget* parent = nullptr);
};

// A thin line between the settings' sections.
class SettingsDivider final : public QWidget {
    Q_OBJECT
public:
    explicit SettingsDivider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// One settings row: a leading icon (or widget), a title, an optional subtitle and trailing
// controls; the whole row clicks (a switch row works its switch). While busy it shows a small
// progress ring at its end in place of its chevron and takes no clicks.
class SettingsTile : public QAbstractButton {
    Q_OBJECT
public:
    SettingsTile(const QString& key, const QString& icon, const QString& title, const QString& subtitle = {},
                 QWidget* parent = nullptr);

    // In place of the icon; null brings the icon back.
    void setLeading(QWidget* widget);
    void setIcon(const QString& icon);
    void setTitle(const QString& title);
    void setSubtitle(const QString& subtitle);
    // The subtitle on one line, cut with an ellipsis (its text() stays whole).
    void setSubtitleOneLine();
    // Title and icon in the error colour.
    void setDanger(bool danger);
    void setBusy(bool busy);
    bool isBusy() const { return _busy; }

    MirtSwitch* addSwitch(const QString& key, bool on);
    void addChevron();
    void addTrailing(QWidget* widget);

    QLabel* titleLabel() const { return _title; }
    QLabel* subtitleLabel() const { return _subtitle; }
    MirtSwitch* switchControl() const { return _switch; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void recolour();

    QString _iconName;
    bool _danger = false;
    bool _busy = false;
    QHBoxLayout* _row;
    QVBoxLayout* _texts;
    QLabel* _icon;
    QWidget* _leading = nullptr;
    QLabel* _title;
    QLabel* _subtitle;
    QLabel* _chevron = nullptr;
    MirtSpinner* _spinner;
    MirtSwitch* _switch = nullptr;
};
