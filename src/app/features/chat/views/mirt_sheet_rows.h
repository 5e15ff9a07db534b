#pragma once

#include <QtWidgets/QAbstractButton>

class QLabel;

// One tappable line of an action sheet: icon, title and an optional quieter subtitle.
class MirtSheetActionRow final : public QAbstractButton {
    Q_OBJECT
public:
    MirtSheetActionRow(const QString& key, const QString& icon, const QString& title,
                       const QString& subtitle = {}, QWidget* parent = nullptr);

    QString subtitle() const { return _subtitle; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _icon;
    QString _subtitle;
};

// The sheet's unclickable head: a title in the title style and, when given, a wrapped line under it.
QWidget* mirtSheetHeader(const QString& key, const QString& title, const QString& subtitle,
                         QWidget* parent);
