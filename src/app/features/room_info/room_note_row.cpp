/*
 * Shows a tappable row and a title that breaks itself into at most two lines, plus a factory for a
 * muted placeholder label. The row creates two empty layouts, which callers fill through row() and
 * texts(). The title keeps the full text apart from what the label holds: a resize splits the full
 * text again, heightForWidth runs the same split to tell the height, and painting draws the lines
 * the label then has.
 */
#include "features/room_info/room_note_row.h"

#include "core/config/theme/app_theme.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Newlines become spaces first, so the one newline a result can hold is the break put in here;
// heightForWidth counts on that. A width of zero or less gives the whole text on one line.
QString roomNoteTwoLines(const QString& text, const QFont& font, int width) {
    const QFontMetrics fm(font);
    const QString flat = QString(text).replace(u'\n', u' ');
    if (width <= 0 || fm.horizontalAdvance(flat) <= width) return flat;
    // The longest head that fits the first line, then the rest cut on the second.
    int cut = 0;
    // Stops at the first head that is too wide. With glyphs of 10 and a width of 45, cut ends at
    // 4. If even one character is too wide, cut stays 0 and the first line is empty.
    for (int i = 1; i <= flat.size(); ++i) {
        if (fm.horizontalAdvance(flat.left(i)) > width) break;
        cut = i;
    }
    return flat.left(cut) + u'\n' + fm.elidedText(flat.mid(cut), Qt::ElideRight, width);
}

}  // namespace

RoomNoteRow::RoomNoteRow(const QString& key, QWidget* parent) : QWidget(parent) {
    setObjectName(key);
    _row = new QHBoxLayout(this);
    _row->setContentsMargins(16, 6, 8, 6);
    _row->setSpacing(12);
    _texts = new QVBoxLayout;
    _texts->setContentsMargins(0, 2, 0, 2);
    _texts->setSpacing(2);
}

void RoomNoteRow::setOnTap(std::function<void()> onTap) {
    _onTap = std::move(onTap);
    setCursor(_onTap ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void RoomNoteRow::paintEvent(QPaintEvent*) {
    // Without a tap handler the row shows no hover tint, matching the arrow cursor.
    if (!_hover || !_onTap) return;
    QPainter p(this);
    QColor hover = AppTheme::of(this).colors.onSurface;
    hover.setAlphaF(0.05);
    p.fillRect(rect(), hover);
}

void RoomNoteRow::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    // The release must land inside the row, so dragging off before letting go cancels the tap.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap) _onTap();
}

void RoomNoteRow::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    _hover = true;
    update();
}

void RoomNoteRow::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    _hover = false;
    update();
}

RoomNoteTitle::RoomNoteTitle(QString text, QWidget* parent) : QLabel(parent), _full(std::move(text)) {
    // Ignored lets the layout squeeze the title below its text's width; the split then follows the
    // width it gets.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setTextFormat(Qt::PlainText);
    setAccessibleName(_full);
    setText(_full);
    // Clicks fall through to the widget underneath, so a tap on the title still counts for the
    // row.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize RoomNoteTitle::minimumSizeHint() const { return {20, fontMetrics().lineSpacing()}; }

int RoomNoteTitle::heightForWidth(int width) const {
    return fontMetrics().lineSpacing() * int(roomNoteTwoLines(_full, font(), width).count(u'\n') + 1);
}

void RoomNoteTitle::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    // Splits _full, not text(), so a title that was cut regains its words when widened.
    setText(roomNoteTwoLines(_full, font(), width()));
}

void RoomNoteTitle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QFont plain = font();
    // Glyphs are drawn without the strike, or a face that does support it would get two lines.
    // font() itself keeps the flag, which is tested below.
    plain.setStrikeOut(false);
    p.setFont(plain);
    const QColor ink = palette().color(QPalette::WindowText);
    p.setPen(ink);
    const QFontMetrics fm(plain);
    const int line = fm.lineSpacing();
    const auto lines = text().split(u'\n');
    for (int i = 0; i < lines.size(); ++i) {
        const int baseline = i * line + fm.leading() / 2 + fm.ascent();
        p.drawText(QPoint(0, baseline), lines[i]);
        if (font().strikeOut()) {
            const int y = baseline - fm.strikeOutPos();
            p.setPen(QPen(ink, std::max(1, fm.lineWidth())));
            p.drawLine(0, y, std::min(width(), fm.horizontalAdvance(lines[i])), y);
            p.setPen(ink);
        }
    }
}

QLabel* roomNoteEmptyLine(const QString& key, const QString& text, QWidget* context) {
    const auto& theme = AppTheme::of(context);
    auto* label = new QLabel(text);
    label->setObjectName(key);
    label->setFont(theme.font(AppTextStyle::bodyMedium));
    label->setContentsMargins(16, 6, 16, 6);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, theme.colors.onSurfaceVariant);
    label->setPalette(palette);
    return label;
}
