#pragma once

#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

class QScrollArea;
class QVBoxLayout;

// Small pieces the friend pages share.

// Text on one line, cut with an ellipsis where it does not fit.
class FriendElidedLabel final : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A rounded panel on the theme's low container colour, redrawn in the theme it is shown in.
class FriendCard final : public QWidget {
    Q_OBJECT
public:
    explicit FriendCard(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A clickable card row: an icon in a tonal circle, a title with a line under it and a chevron.
class FriendEntryRow final : public QWidget {
    Q_OBJECT
public:
    FriendEntryRow(const QString& key, const QString& icon, const QString& title, const QString& line,
                   QWidget* parent = nullptr);

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString _icon;
    QString _title;
    QString _line;
    bool _hover = false;
};

// A vertical scroll area whose column is at most maxWidth wide and centred; the column's layout
// is returned through column.
QScrollArea* friendPageScroll(QVBoxLayout** column, int maxWidth = 560);
