#pragma once

#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

#include <functional>

class QHBoxLayout;
class QVBoxLayout;

// A row of the pins and to-dos: leading mark, a title of at most two lines over a quieter line,
// and trailing controls. A tap anywhere outside those controls opens, when it may.
class RoomNoteRow final : public QWidget {
    Q_OBJECT
public:
    explicit RoomNoteRow(const QString& key, QWidget* parent = nullptr);

    void setOnTap(std::function<void()> onTap);
    QHBoxLayout* row() const { return _row; }
    QVBoxLayout* texts() const { return _texts; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::function<void()> _onTap;
    QHBoxLayout* _row;
    QVBoxLayout* _texts;
    bool _hover = false;
};

// At most two lines, the second ending in "…"; struck through when the font says so (drawn here,
// since fallback faces for Han text may leave the strike out).
class RoomNoteTitle final : public QLabel {
    Q_OBJECT
public:
    explicit RoomNoteTitle(QString text, QWidget* parent = nullptr);
    const QString& fullText() const { return _full; }
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString _full;
};

// A quiet single line such as "沒有置頂訊息".
QLabel* roomNoteEmptyLine(const QString& key, const QString& text, QWidget* context);
