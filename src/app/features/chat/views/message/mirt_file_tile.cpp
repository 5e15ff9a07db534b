/*
 * Draws one file attachment as a fixed-size tile and opens its address on a left click. The
 * constructor does the measuring: it wraps the name once, keeps the wrapped text and works out the
 * size that both size hints return. paintEvent then draws that stored text without wrapping it
 * again, so the two must agree on fonts, gaps and line spacing. A release inside the tile starts a
 * coroutine that hands a web address to the opener and shows a message if nothing was opened.
 */
#include "features/chat/views/message/mirt_file_tile.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_icons.h"
#include "features/chat/models/mirt_file_url.h"
#include "features/chat/views/chat_format.h"
#include "features/chat/views/mirt_error_text.h"
#include "foundation/async/spawn.h"

#include <QtGui/QFontMetrics>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QTextLayout>

using namespace Qt::StringLiterals;

namespace {
constexpr int kTileIcon = 28;
constexpr int kTileGap = 8;
constexpr int kTilePadY = 4;
}  // namespace

QString mirtElideLines(const QString& text, const QFont& font, int width, int maxLines) {
    const QFontMetrics metrics(font);
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList lines;
    for (int i = 0; i < maxLines; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        const QString part = text.mid(line.textStart(), line.textLength());
        // The last permitted line is elided from its start through the end of the whole text, not
        // just its own part, so the ellipsis appears whenever text is left over. With maxLines 2
        // and a name needing three lines, the second line receives everything after the first and
        // is cut to width.
        if (i == maxLines - 1 && line.textStart() + line.textLength() < text.size()) {
            lines.append(metrics.elidedText(text.mid(line.textStart()), Qt::ElideRight, width));
        } else {
            lines.append(part.trimmed());
        }
    }
    layout.endLayout();
    return lines.join(u'\n');
}

MirtFileTile::MirtFileTile(QString name, qint64 size, std::optional<QString> url, QColor colour,
                           MirtUrlOpenerFn openUrl, int width, QWidget* parent)
    : QWidget(parent), _name(std::move(name)), _sizeText(mirtFileSize(size)), _colour(colour),
      _openUrl(std::move(openUrl)) {
    // An empty address is stored as none, so the cursor, isOpenable and the click handler need to
    // test only the optional.
    if (url && !url->isEmpty()) _url = std::move(url);
    const auto& theme = AppTheme::of(this);
    const QFont nameFont = theme.font(AppTextStyle::titleSmall);
    const QFont sizeFont = theme.font(AppTextStyle::bodySmall);
    // A width of 200 leaves 200 - 28 - 8 = 164 for text. The floor of 40 keeps the wrapping width
    // positive in a very narrow tile.
    const int textWidth = std::max(40, width - kTileIcon - kTileGap);
    _shownName = mirtElideLines(_name, nameFont, textWidth, kMaxLines);
    const QFontMetrics nameMetrics(nameFont);
    const QFontMetrics sizeMetrics(sizeFont);
    int nameWidth = 0;
    const QStringList lines = _shownName.split(u'\n');
    for (const auto& line : lines) nameWidth = std::max(nameWidth, nameMetrics.horizontalAdvance(line));
    // Mirrors paintEvent: one lineSpacing per name line, then a gap of 2, then the size text. A
    // change to either needs the same change in the other.
    const int textHeight = int(lines.size()) * nameMetrics.lineSpacing() + 2 + sizeMetrics.height();
    const int drawnWidth = std::max(nameWidth, sizeMetrics.horizontalAdvance(_sizeText));
    // The tile shrinks to its longest line but never exceeds the given width: text 100 wide gives
    // 28 + 8 + 100 + 1 = 137.
    _size = QSize(std::min(width, kTileIcon + kTileGap + drawnWidth + 1),
                  std::max(kTileIcon, textHeight) + 2 * kTilePadY);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(_name + u' ' + _sizeText);
    if (_url) setCursor(Qt::PointingHandCursor);
}

QString MirtFileTile::cannotOpenText() { return u"無法開啟檔案（可能已過期）"_s; }

void MirtFileTile::paintEvent(QPaintEvent*) {
    const auto& theme = AppTheme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int top = kTilePadY;
    p.drawPixmap(0, (height() - kTileIcon) / 2,
                 MirtIcons::pixmap(u"insert_drive_file"_s, kTileIcon, _colour, devicePixelRatioF()));
    const int x = kTileIcon + kTileGap;
    const QFont nameFont = theme.font(AppTextStyle::titleSmall);
    const QFontMetrics nameMetrics(nameFont);
    p.setFont(nameFont);
    p.setPen(_colour);
    const QStringList lines = _shownName.split(u'\n');
    int y = top;
    for (const auto& line : lines) {
        p.drawText(QRect(x, y, width() - x, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += nameMetrics.lineSpacing();
    }
    QColor dim = _colour;
    dim.setAlphaF(_colour.alphaF() * 0.7);
    p.setFont(theme.font(AppTextStyle::bodySmall));
    p.setPen(dim);
    p.drawText(QRect(x, y + 2, width() - x, height() - y), Qt::AlignLeft | Qt::AlignTop, _sizeText);
}

void MirtFileTile::mouseReleaseEvent(QMouseEvent* event) {
    // A press that is dragged off the tile and released outside does not open anything.
    if (event->button() != Qt::LeftButton || !_url || !rect().contains(event->position().toPoint())) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    mirtSpawn(open(this, _openUrl, QUrl(*_url)), u"fileTile"_s);
}

// Static, with all parameters held by value in the coroutine frame, because the tile may be
// deleted while the opener runs. The QPointer then turns null, so self must be tested again after
// the co_await.
QCoro::Task<void> MirtFileTile::open(QPointer<MirtFileTile> self, MirtUrlOpenerFn openUrl, QUrl url) {
    // Only web addresses leave the app; anything else counts as a file that cannot be opened.
    bool opened = false;
    if (openUrl && mirtIsWebUrl(url.toString())) {
        auto opening = openUrl(url);
        opened = co_await opening;
    }
    // Said only while the tile is still on screen.
    if (opened || !self || !self->isVisible()) co_return;
    showMirtMessage(self, cannotOpenText());
}
