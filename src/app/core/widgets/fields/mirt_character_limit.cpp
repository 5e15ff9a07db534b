#include "core/widgets/fields/mirt_character_limit.h"

#include "foundation/text/text.h"

#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTextEdit>

#include <algorithm>

using namespace Qt::StringLiterals;

qsizetype mirtCharacterCount(QStringView text) {
    return text.isEmpty() ? 0 : mirtGraphemeBoundaries(text).size() - 1;
}

MirtLimitedEdit mirtLimitCharacters(const QString& oldText, const QString& newText,
                                    qsizetype newCaret, qsizetype limit) {
    limit = std::max<qsizetype>(limit, 0);
    const QList<qsizetype> bounds = mirtGraphemeBoundaries(newText);
    if (bounds.size() - 1 <= limit) return {newText, newCaret, newCaret, newCaret};
    const auto keep = [&](qsizetype from, qsizetype to) {
        return MirtLimitedEdit{newText.left(from) + newText.sliced(to), from, from, to};
    };
    if (mirtCharacterCount(oldText) > limit) return keep(bounds[limit], newText.size());

    // The edit is the span between what old and new share at both ends.
    const qsizetype shared = std::min(oldText.size(), newText.size());
    qsizetype p = 0;
    while (p < shared && oldText[p] == newText[p]) ++p;
    if (p > 0 && newText[p - 1].isHighSurrogate()) --p;
    qsizetype s = 0;
    while (s < shared - p && oldText[oldText.size() - 1 - s] == newText[newText.size() - 1 - s]) ++s;
    if (s > 0 && newText[newText.size() - s].isLowSurrogate()) --s;
    const qsizetype end = newText.size() - s;
    // Removing a joiner can split one character into several; a deletion still passes.
    if (end <= p) return {newText, newCaret, newCaret, newCaret};

    // Cut only where the new text has a cluster boundary, so no joined sequence, flag pair or
    // base letter loses a part; keep the most that fits. The count grows with the kept span.
    // Past limit + 2 clusters of insertion nothing fits (the joins at its two ends can merge at
    // most two), so a huge paste costs one pass over it and a few short counts.
    const auto first = std::upper_bound(bounds.begin(), bounds.end(), p);
    const auto last = std::min(std::upper_bound(first, bounds.end(), end),
                               first + std::min<qsizetype>(limit + 2, bounds.end() - first));
    const auto fits = [&](qsizetype b) {
        return mirtCharacterCount(newText.left(b) + newText.sliced(end)) <= limit;
    };
    qsizetype best = p;
    auto lo = first;
    auto hi = last;
    while (lo < hi) {
        const auto mid = lo + (hi - lo) / 2;
        if (fits(*mid)) {
            best = *mid;
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return keep(best, end);
}

MirtCharacterLimit::MirtCharacterLimit(QWidget* field, int limit)
    : QObject(field), _field(field), _limit(std::max(limit, 0)) {
    setObjectName(u"mirtCharacterLimit"_s);
}

MirtCharacterLimit* MirtCharacterLimit::of(const QWidget* field) {
    return field ? field->findChild<MirtCharacterLimit*>(u"mirtCharacterLimit"_s, Qt::FindDirectChildrenOnly)
                 : nullptr;
}

MirtCharacterLimit* MirtCharacterLimit::attach(QLineEdit* field, int limit) {
    auto* self = new MirtCharacterLimit(field, limit);
    self->remember(field->text());
    // textEdited comes before textChanged, so the remembered text is the one before the edit. A
    // cut made in textEdited is followed by the edit's own textChanged with the uncut text: the
    // field's text is what counts.
    connect(field, &QLineEdit::textEdited, self, [self, field](const QString& text) { self->lineEdited(field, text); });
    connect(field, &QLineEdit::textChanged, self, [self, field] { self->remember(field->text()); });
    return self;
}

MirtCharacterLimit* MirtCharacterLimit::attach(QPlainTextEdit* field, int limit) {
    auto* self = new MirtCharacterLimit(field, limit);
    self->remember(field->toPlainText());
    connect(field, &QPlainTextEdit::textChanged, self, [self, field] { self->documentChanged(field, nullptr); });
    return self;
}

MirtCharacterLimit* MirtCharacterLimit::attach(QTextEdit* field, int limit) {
    auto* self = new MirtCharacterLimit(field, limit);
    self->remember(field->toPlainText());
    connect(field, &QTextEdit::textChanged, self, [self, field] { self->documentChanged(nullptr, field); });
    return self;
}

void MirtCharacterLimit::remember(const QString& text) {
    _last = text;
    const int count = int(mirtCharacterCount(text));
    if (count == _count) return;
    _count = count;
    Q_EMIT countChanged(count);
}

void MirtCharacterLimit::lineEdited(QLineEdit* field, const QString& text) {
    if (_applying) return;
    const MirtLimitedEdit kept = mirtLimitCharacters(_last, text, field->cursorPosition(), _limit);
    if (!kept.cut()) return;
    _applying = true;
    // QLineEdit cannot fold the cut into the edit's undo step, and an undo that brought the
    // excess back would be cut again: setText starts the history afresh.
    field->setText(kept.text);
    field->setCursorPosition(int(kept.caret));
    _applying = false;
}

void MirtCharacterLimit::documentChanged(QPlainTextEdit* plain, QTextEdit* rich) {
    if (_applying) return;
    const QString text = plain ? plain->toPlainText() : rich->toPlainText();
    QTextCursor cursor = plain ? plain->textCursor() : rich->textCursor();
    const MirtLimitedEdit kept = mirtLimitCharacters(_last, text, cursor.position(), _limit);
    if (kept.cut()) {
        _applying = true;
        // Document positions match the plain text's indices one to one. Joined to the edit
        // that went over, one undo takes back the edit and the cut together.
        cursor.joinPreviousEditBlock();
        cursor.setPosition(int(kept.cutFrom));
        cursor.setPosition(int(kept.cutTo), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        cursor.endEditBlock();
        if (plain) plain->setTextCursor(cursor);
        else rich->setTextCursor(cursor);
        _applying = false;
    }
    remember(kept.cut() ? (plain ? plain->toPlainText() : rich->toPlainText()) : text);
}
