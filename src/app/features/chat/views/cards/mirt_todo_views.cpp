/*
 * Builds the assignee line of a to-do and the wrapper around its checkbox. The line's constructor
 * turns the message into one string plus the ranges to strike through, and hands both to a private
 * widget that breaks, shortens and paints them. That widget uses the same line breaking for its
 * height and for its painting, so the two agree at a given width. The names and the progress label
 * are separate items of a wrapping layout, so the progress can move to a row of its own.
 */
#include "features/chat/views/cards/mirt_todo_views.h"

#include "core/widgets/mirt_tooltip.h"
#include "core/widgets/mirt_wrap_layout.h"
#include "features/chat/logic/tasks/mirt_todo_labels.h"

#include <QtGui/QPainter>
#include <QtGui/QTextLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int kLeadGap = 4;

// The names of the line: plain text with the done names struck through, wrapping, or cut to
// max lines with "…". Drawn from layouts so that a name is never read as markup.
class TodoAssigneeNames final : public QWidget {
public:
    TodoAssigneeNames(QString text, QList<QTextLayout::FormatRange> struck, QFont font, QColor color,
                      std::optional<int> maxLines, QWidget* parent)
        : QWidget(parent), _text(std::move(text)), _struck(std::move(struck)), _font(std::move(font)),
          _color(std::move(color)), _maxLines(maxLines) {
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    const QString& text() const { return _text; }

    QSize sizeHint() const override {
        const QFontMetrics fm(_font);
        // One pixel of slack over the whole-number text width.
        return {fm.horizontalAdvance(_text) + 1, fm.lineSpacing()};
    }
    QSize minimumSizeHint() const override {
        const QFontMetrics fm(_font);
        // The row may shrink to the width of three "…", or to the text's own width when that is
        // less.
        return {std::min(sizeHint().width(), fm.horizontalAdvance(u"…"_s) * 3), fm.lineSpacing()};
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        // Empty text has no lines and so takes no height.
        return static_cast<int>(lines(width).size()) * QFontMetrics(_font).lineSpacing();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(_color);
        const int step = QFontMetrics(_font).lineSpacing();
        int y = 0;
        for (const auto& [start, length, elided] : lines(width())) {
            QString text = _text.mid(start, length);
            if (elided) text += u"…"_s;
            QTextLayout layout(text, _font);
            // The layout holds only this line's text, so the ranges must be shifted to count from
            // its start. The added "…" lies past them and is not struck through.
            layout.setFormats(formatsFrom(start, length));
            layout.beginLayout();
            QTextLine line = layout.createLine();
            // The break was already decided in lines(). Only one line is created here, so a second
            // wrap would lose text; the huge width prevents it.
            if (line.isValid()) line.setLineWidth(1e6);
            layout.endLayout();
            layout.draw(&p, QPointF(0, y));
            y += step;
        }
    }

private:
    struct Line {
        int start;
        int length;
        bool elided;
    };

    // Breaks the text at the given width and returns offsets into _text, not copies. When there
    // are more lines than _maxLines, the surplus is dropped and the last kept line is shortened to
    // make room for "…".
    QList<Line> lines(int width) const {
        QList<Line> out;
        if (_text.isEmpty()) return out;
        // A width of zero or less, possible before the widget is laid out, is treated as 1.
        const qreal limit = std::max(1, width);
        QTextLayout layout(_text, _font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(limit);
            out.append({line.textStart(), line.textLength(), false});
        }
        layout.endLayout();
        if (!_maxLines || out.size() <= *_maxLines) return out;
        // A limit of 0 or less still keeps one line, which last() below needs.
        out.resize(std::max(1, *_maxLines));
        // The last kept line runs on to the end of the text, cut where "…" still fits.
        Line& last = out.last();
        const QFontMetricsF fm(_font);
        int end = static_cast<int>(_text.size());
        // Drops one character at a time and measures again with the "…" included. If not even "…"
        // fits, the loop stops at the line's start and the line is "…" alone.
        while (end > last.start && fm.horizontalAdvance(_text.mid(last.start, end - last.start) + u"…"_s) > limit) {
            --end;
            // A low surrogate as the first dropped unit means its high half would stay behind, so
            // that goes too and the pair is not split.
            if (end > last.start && _text.at(end).isLowSurrogate()) --end;
        }
        last.length = end - last.start;
        last.elided = true;
        return out;
    }

    // Cuts each struck range to the part inside the line. A range covering 3 to 8 on a line
    // starting at 6 becomes start 0, length 2; ranges that do not touch the line are left out.
    QList<QTextLayout::FormatRange> formatsFrom(int start, int length) const {
        QList<QTextLayout::FormatRange> out;
        for (const auto& range : _struck) {
            const int from = std::max(range.start, start);
            const int to = std::min(range.start + range.length, start + length);
            if (from < to) out.append({from - start, to - from, range.format});
        }
        return out;
    }

    QString _text;
    QList<QTextLayout::FormatRange> _struck;
    QFont _font;
    QColor _color;
    std::optional<int> _maxLines;
};

}  // namespace

MirtTodoAssigneeLine::MirtTodoAssigneeLine(MirtTodoAssigneeLineParams params, QWidget* parent)
    : QWidget(parent) {
    setObjectName(u"todoAssigneeLine"_s);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    auto* flow = new MirtWrapLayout(this, 4, 0);

    const auto summary = mirtTodoAssigneeParts(params.message);
    // The lead widget and the names share this row, so the wrapping layout cannot separate them.
    auto* row = new QWidget(this);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(kLeadGap);
    if (params.lead) {
        params.lead->setParent(row);
        rowLayout->addWidget(params.lead, 0, Qt::AlignVCenter);
    }
    if (summary.total > 0) {
        QString text = params.prefix;
        QList<QTextLayout::FormatRange> struck;
        QTextCharFormat strike;
        strike.setFontStrikeOut(true);
        for (qsizetype i = 0; i < summary.parts.size(); ++i) {
            const auto& part = summary.parts[i];
            if (i > 0) text += u"、"_s;
            if (part.done) {
                text += u"✓"_s;
                // The start is read after the tick is added and before the name is, so the tick
                // itself stays unstruck. With no prefix, "✓Ann、Bob" gives start 1, length 3.
                // Swapping these steps would shift the strike.
                struck.append({static_cast<int>(text.size()), static_cast<int>(part.name.size()), strike});
            }
            text += part.name;
        }
        // The number is everyone, not the remainder: three names out of five end in " 等 5 人".
        if (summary.total > summary.parts.size()) text += u" 等 %1 人"_s.arg(summary.total);
        auto* names = new TodoAssigneeNames(text, struck, params.font, params.color, params.maxLines, row);
        names->setObjectName(u"todoAssigneeNames"_s);
        // The drawn text is the default name; a spoken form, when there is one, replaces it with
        // the prefix kept in front.
        names->setAccessibleName(text);
        if (const auto spoken = mirtTodoAssigneeSemantics(summary)) {
            names->setAccessibleName(params.prefix + *spoken);
        }
        rowLayout->addWidget(names, 1);
        _names = names;
    }
    if (rowLayout->count() > 0) {
        flow->addWidget(row);
    } else {
        // With neither lead nor names the row is in no layout, but it is still a child and would
        // be shown with its parent.
        row->hide();
    }

    const QString progress = mirtTodoProgressText(params.message);
    if (!progress.isEmpty()) {
        _progress = new QLabel(u"（"_s + progress + u"）"_s, this);
        _progress->setObjectName(u"todoAssigneeProgress"_s);
        _progress->setTextFormat(Qt::PlainText);
        _progress->setFont(params.font);
        QPalette palette = _progress->palette();
        palette.setColor(QPalette::WindowText, params.color);
        _progress->setPalette(palette);
        flow->addWidget(_progress);
    }
}

MirtTodoAssigneeLine::~MirtTodoAssigneeLine() = default;

QString MirtTodoAssigneeLine::namesText() const {
    return _names ? static_cast<const TodoAssigneeNames*>(_names)->text() : QString();
}

QString MirtTodoAssigneeLine::progressText() const { return _progress ? _progress->text() : QString(); }

QString MirtTodoAssigneeLine::namesAccessibleName() const {
    // Equal texts mean that the names have no separate spoken form, which is reported as empty.
    if (!_names || _names->accessibleName() == namesText()) return {};
    return _names->accessibleName();
}

int MirtTodoAssigneeLine::heightForWidth(int width) const { return layout()->heightForWidth(width); }

MirtTodoToggleHint::MirtTodoToggleHint(const MirtMessageView& message,
                                       std::optional<qint64> myUserId, QCheckBox* checkbox,
                                       QWidget* parent)
    : QWidget(parent), _hint(mirtTodoToggleHint(message, myUserId)) {
    setObjectName(u"todoToggleHint"_s);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The checkbox must not be null; from here this widget is its parent and deletes it.
    checkbox->setParent(this);
    layout->addWidget(checkbox);
    // The kit's tooltip shows on a click too, and Qt hides it on the next click.
    if (_hint) mirtSetTooltip(checkbox, *_hint);
}

MirtTodoToggleHint::~MirtTodoToggleHint() = default;
