#pragma once

#include "features/chat/views/mirt_chat_ui_services.h"

#include <QtGui/QColor>
#include <QtWidgets/QWidget>

#include <optional>

// One file of a message: a document icon, the name (two lines at most) and its size. Only a tile
// with an http(s) address opens anything; one the opener cannot open says so.
class MirtFileTile final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxLines = 2;

    MirtFileTile(QString name, qint64 size, std::optional<QString> url, QColor colour, MirtUrlOpenerFn openUrl,
                 int width, QWidget* parent = nullptr);

    bool isOpenable() const { return _url.has_value(); }
    // The name as drawn (cut with "…" past two lines).
    const QString& shownName() const { return _shownName; }
    QSize sizeHint() const override { return _size; }
    QSize minimumSizeHint() const override { return _size; }

    static QString cannotOpenText();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    static QCoro::Task<void> open(QPointer<MirtFileTile> self, MirtUrlOpenerFn openUrl, QUrl url);

    QString _name;
    QString _shownName;
    QString _sizeText;
    std::optional<QString> _url;
    QColor _colour;
    MirtUrlOpenerFn _openUrl;
    QSize _size;
};

// The text cut to at most maxLines lines of width, the last ending in "…" when cut.
QString mirtElideLines(const QString& text, const QFont& font, int width, int maxLines);
