#pragma once

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QScrollArea>

class QLabel;
class QToolButton;
class QVBoxLayout;
struct AppThemeData;

// One dense row of the composer's menus: a leading picture, a title and an optional subtitle.
// It never takes the focus, so the field keeps its caret while the row is clicked.
class ComposerMenuRow final : public QAbstractButton {
    Q_OBJECT
public:
    // The theme is the composer's: the list around the row is see-through, so its palette says nothing.
    ComposerMenuRow(const AppThemeData& theme, const QString& key, QWidget* leading, const QString& title,
                    const QString& subtitle, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    const AppThemeData& _theme;
    bool _hovered = false;
};

// One line of text cut with "…" to whatever width the layout gives it.
class ComposerElidedLabel final : public QWidget {
    Q_OBJECT
public:
    explicit ComposerElidedLabel(QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return _text; }
    void setColor(const QColor& color);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _text;
    QColor _color;
};

// A list of menu rows at most 220 px high, scrolling beyond.
class ComposerMenuList final : public QScrollArea {
    Q_OBJECT
public:
    explicit ComposerMenuList(QWidget* parent = nullptr);
    QVBoxLayout* rows() const { return _rows; }
    // Takes every row away; safe from inside a row's own click.
    void clearRows();
    void fit();

    static constexpr int kMaxHeight = 220;

private:
    QVBoxLayout* _rows;
};

// A round icon button of the composer's rows. It never takes the focus, so the field keeps its
// caret; the icon is drawn again in the theme's colour when the composer restyles.
QToolButton* composerButton(const QString& key, const QString& icon, const QString& tooltip, QWidget* parent);
void setComposerButtonIcon(QToolButton* button, const QString& icon, const QColor& color);
inline constexpr int kComposerButtonSide = 36;
