#include "features/search/search_result_tile.h"

#include "core/config/theme/app_theme.h"
#include "features/chat/logic/search/chat_search.h"
#include "features/chat/views/rooms/room_tile_delegate.h"
#include "foundation/records/wire_values.h"

#include <QtCore/QRegularExpression>
#include <QtGui/QPainter>
#include <QtGui/QTextLayout>

using namespace Qt::StringLiterals;

namespace {

constexpr int kResultPadX = 16;
constexpr int kResultPadY = 10;

}  // namespace

QString formatSearchResultTime(const std::optional<QDateTime>& time, const QDateTime& now) {
    if (!time || !time->isValid()) return {};
    const QDateTime t = time->toLocalTime();
    const QDateTime n = now.toLocalTime();
    if (t.date() == n.date()) return t.toString(u"HH:mm"_s);
    if (t.date().year() == n.date().year()) return t.toString(u"M/d HH:mm"_s);
    return t.toString(u"yyyy/M/d"_s);
}

QString searchSnippet(const QString& text, const QString& query) {
    static const QRegularExpression blanks(u"\\s+"_s);
    QString snippet = QString(text).replace(blanks, u" "_s).trimmed();
    const QString q = query.trimmed().toLower();
    if (q.isEmpty()) return snippet;
    const qsizetype at = snippet.toLower().indexOf(q);
    if (at > 20) snippet = u"…"_s + snippet.mid(at - 20);
    return snippet;
}

QString MirtSearchResultTile::title() const {
    if (roomLabel) return *roomLabel;
    return message.senderName.isEmpty() ? u"（未知）"_s : message.senderName;
}

QRect MirtSearchResultTile::snippetRect(const QRect& row) const {
    const int top = row.top() + kResultPadY + 20 + 2;
    return QRect(row.left() + kResultPadX, top, row.width() - 2 * kResultPadX,
                 row.bottom() - kResultPadY - top + 1);
}

void MirtSearchResultTile::paint(QPainter& p, const QRect& row, const AppThemeData& theme,
                                 bool hovered) const {
    const auto& c = theme.colors;
    p.save();
    if (hovered) {
        QColor hover = c.onSurface;
        hover.setAlphaF(0.05);
        p.fillRect(row, hover);
    }
    const QFont small = mirtListFont(12, QFont::Normal);
    const QString time = formatSearchResultTime(mirtParseTime(message.createdAt), now);
    const int timeW = time.isEmpty() ? 0 : QFontMetrics(small).horizontalAdvance(time) + 8;
    const QRect line(row.left() + kResultPadX, row.top() + kResultPadY,
                     row.width() - 2 * kResultPadX, 20);
    const QFont heading = mirtListFont(14, QFont::DemiBold);
    p.setFont(heading);
    p.setPen(c.onSurface);
    p.drawText(line.adjusted(0, 0, -timeW, 0), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(heading).elidedText(title(), Qt::ElideRight, line.width() - timeW));
    if (!time.isEmpty()) {
        p.setFont(small);
        p.setPen(c.outline);
        p.drawText(line, Qt::AlignRight | Qt::AlignVCenter, time);
    }

    // The snippet: plain and highlighted runs laid out as one text, cut after two lines.
    QString prefix;
    if (roomLabel && !message.senderName.isEmpty()) prefix = message.senderName + u"："_s;
    const QString snippet = searchSnippet(message.text, query);
    QString body = prefix;
    QList<QTextLayout::FormatRange> formats;
    const QColor hitFill = c.primaryContainer.isValid() ? c.primaryContainer : c.primary;
    const QColor hitInk = c.primaryContainer.isValid() ? c.onPrimaryContainer : c.onPrimary;
    for (const auto& seg : splitChatHighlight(snippet, query.trimmed())) {
        if (seg.highlighted) {
            QTextCharFormat format;
            format.setFontWeight(700);
            format.setForeground(hitInk);
            format.setBackground(hitFill);
            formats.append({static_cast<int>(body.size()), static_cast<int>(seg.text.size()), format});
        }
        body += seg.text;
    }
    const QRect area = snippetRect(row);
    const QFont font = mirtListFont(13, QFont::Normal);
    QTextLayout layout(body, font, p.device());
    layout.setFormats(formats);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    const QFontMetrics metrics(font);
    qreal y = 0;
    int lines = 0;
    for (QTextLine l = layout.createLine(); l.isValid() && lines < 2; l = layout.createLine(), ++lines) {
        l.setLineWidth(area.width());
        l.setPosition(QPointF(0, y));
        y += metrics.height();
    }
    layout.endLayout();
    p.setPen(c.onSurfaceVariant);
    // Two lines at most; the rest stays out of the row.
    layout.draw(&p, area.topLeft());
    p.restore();
}
