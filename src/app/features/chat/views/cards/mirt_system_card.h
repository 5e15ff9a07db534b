#pragma once

#include <QtWidgets/QWidget>

// A centred card of the timeline for an event with a subject of its own (a call, a meeting):
// an icon in a tinted circle, a title and a muted second line.
class MirtSystemCard : public QWidget {
    Q_OBJECT
public:
    MirtSystemCard(QString icon, QString title, QString subtitle, bool alert = false,
                   QWidget* parent = nullptr);

    const QString& title() const { return _title; }
    const QString& subtitle() const { return _subtitle; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _icon;
    QString _title;
    QString _subtitle;
    bool _alert;
};
