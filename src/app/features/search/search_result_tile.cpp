/*
 * Turns one found message into a painted row: a heading with the time at its right, and below it a
 * snippet with the hits highlighted. Painting shortens the text around the first hit, puts the
 * sender before it and records where each hit lies in the joined text. That text is laid out once,
 * and again with a shorter end when it overflows.
 */
#include "features/search/search_result_tile.h"

#include "core/config/theme/app_theme.h"
#include "features/chat/logic/search/chat_search.h"
#include "features/chat/views/rooms/room_tile_delegate.h"
#include "foundation/records/wire_values.h"
#include "foundation/text/text.h"

#include <QtCore/QRegularExpression>
#include <QtGui/QPainter>
#include <QtGui/QTextLayout>

#include <algorithm>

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
    // A message of 31 December read on 1 January lands here, though it is only a day old.
    return t.toString(u"yyyy/M/d"_s);
}

QString searchSnippet(const QString& text, const QString& query) {
    // Unicode white space, the ideographic space included, as the service's texts carry it.
    static const QRegularExpression blanks(u"["_s + mirtSpaceClassChars() + u"]+"_s);
    QString snippet = mirtTrimmed(QString(text).replace(blanks, u" "_s)).toString();
    const QString q = mirtTrimmed(query).toString().toLower();
    if (q.isEmpty()) return snippet;
    const qsizetype at = snippet.toLower().indexOf(q);
    // A hit at 50 starts the text at 30 and so stands at 21, after "…" and 20 units of lead; a hit
    // at 20 or less leaves the start alone.
    if (at > 20) snippet = u"…"_s + snippet.mid(at - 20);
    return snippet;
}

QString MirtSearchResultTile::title() const {
    if (roomLabel) return *roomLabel;
    return message.senderName.isEmpty() ? u"（未知）"_s : message.senderName;
}

QString MirtSearchResultTile::senderPrefix() const {
    return roomLabel && !message.senderName.isEmpty() ? message.senderName + u"："_s : QString();
}

QRect MirtSearchResultTile::snippetRect(const QRect& row) const {
    // For a row 80 high at y 0 the snippet starts at 32 and is 79 - 10 - 32 + 1 = 38 high; the 1
    // is there because QRect's bottom is its last pixel row, not the one after it.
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
    // The 8 is the gap kept between the heading and the time; with no time the heading gets the
    // whole line.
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
    const QString prefix = senderPrefix();
    const QString snippet = searchSnippet(message.text, query);
    QString body = prefix;
    QList<QTextLayout::FormatRange> formats;
    // Fill and ink follow the same test, so a theme without a container colour still gets a
    // matching pair.
    const QColor hitFill = c.primaryContainer.isValid() ? c.primaryContainer : c.primary;
    const QColor hitInk = c.primaryContainer.isValid() ? c.onPrimaryContainer : c.onPrimary;
    for (const auto& seg : splitChatHighlight(snippet, query.trimmed())) {
        if (seg.highlighted) {
            QTextCharFormat format;
            format.setFontWeight(700);
            format.setForeground(hitInk);
            format.setBackground(hitFill);
            // body does not hold this run yet, so its size is the run's start, prefix included:
            // after "Ann：" a hit at 2 in the snippet starts at 6.
            formats.append({static_cast<int>(body.size()), static_cast<int>(seg.text.size()), format});
        }
        body += seg.text;
    }
    const QRect area = snippetRect(row);
    const QFont font = mirtListFont(13, QFont::Normal);
    const QFontMetrics metrics(font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Lays the text out in at most two lines; true when all of it fits.
    const auto lay = [&](QTextLayout& layout) {
        layout.setTextOption(option);
        layout.beginLayout();
        qreal y = 0;
        int lines = 0;
        QTextLine l = layout.createLine();
        for (; l.isValid() && lines < 2; l = layout.createLine(), ++lines) {
            l.setLineWidth(area.width());
            l.setPosition(QPointF(0, y));
            y += metrics.height();
        }
        // The loop has already asked for the line after the last one placed: invalid means the
        // text ran out, valid means a third line was needed.
        const bool fits = !l.isValid();
        layout.endLayout();
        return fits;
    };
    QTextLayout layout(body, font, p.device());
    layout.setFormats(formats);
    if (!lay(layout) && layout.lineCount() >= 2) {
        // Cut the second line so that "…" ends it.
        const QTextLine second = layout.lineAt(1);
        const qsizetype start = second.textStart();
        qsizetype keep = start + second.textLength();
        QString cut;
        for (int tries = 0; tries < 64 && keep > start; ++tries) {
            // The steps grow, so a long cut is found quickly: from 55, keep goes 54, 53, 51, 48,
            // 44. It stops at start, so the first line's text is not shortened.
            keep = std::max(start, keep - std::max<qsizetype>(1, tries));
            cut = body.left(keep) + u"…"_s;
            QTextLayout trial(cut, font, p.device());
            if (lay(trial)) break;
        }
        layout.setText(cut);
        // The cut text still begins like body, so the ranges point at the same characters.
        layout.setFormats(formats);
        lay(layout);
    }
    p.setPen(c.onSurfaceVariant);
    // Two lines at most: a third one the layout made to tell an overflow is not drawn.
    for (int i = 0; i < std::min(2, layout.lineCount()); ++i) layout.lineAt(i).draw(&p, area.topLeft());
    p.restore();
}
