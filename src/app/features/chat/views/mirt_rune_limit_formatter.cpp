/*
 * Limits a text field's length by comparing the text before an edit with the text after it. The
 * formatter finds the part the edit inserted and shortens only that, so text around the caret
 * survives. Each attach function keeps the last accepted value in shared state, passes it with the
 * new text to the formatter, and writes the result back only when it differs.
 */
#include "features/chat/views/mirt_rune_limit_formatter.h"

#include "foundation/text/text.h"

#include <QtCore/QPointer>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>

#include <algorithm>

MirtTextValue MirtRuneLimitFormatter::formatEditUpdate(const MirtTextValue& oldValue,
                                                       const MirtTextValue& newValue) const {
    const QString& oldText = oldValue.text;
    const QString& newText = newValue.text;
    if (mirtCodePointCount(newText) <= _limit) return newValue;
    if (newValue.isComposing()) return newValue;
    // The old text was already too long, so keeping its unchanged parts could not meet the limit;
    // the new text is cut at its end instead.
    if (mirtCodePointCount(oldText) > _limit) {
        const QString cut = mirtTakeGraphemes(newText, _limit);
        const qsizetype caret = std::clamp<qsizetype>(newValue.selectionEnd, 0, cut.size());
        return MirtTextValue::collapsed(cut, caret);
    }
    // The inserted part lies between the longest common prefix and suffix. With limit 6, "hello"
    // edited to "heXYllo" has prefix "he", suffix "llo" and room for 1, giving "heXllo" with the
    // caret at 3.
    const qsizetype maxCommon = std::min(oldText.size(), newText.size());
    qsizetype p = 0;
    while (p < maxCommon && oldText[p] == newText[p]) ++p;
    // Two different emoji can share a high surrogate; stepping back keeps the pair whole in the
    // inserted part.
    if (p > 0 && oldText[p - 1].isHighSurrogate()) --p;
    // The bound stops the suffix from overlapping the prefix: for "aa" to "aaa" the prefix takes
    // 2, so the suffix must take 0 or the inserted length would be negative.
    qsizetype s = 0;
    while (s < maxCommon - p && oldText[oldText.size() - 1 - s] == newText[newText.size() - 1 - s]) ++s;
    if (s > 0 && oldText[oldText.size() - s].isLowSurrogate()) --s;

    const QStringView prefix = QStringView(oldText).first(p);
    const QStringView suffix = QStringView(oldText).last(s);
    const QStringView inserted = QStringView(newText).sliced(p, newText.size() - s - p);
    const qsizetype room = _limit - mirtCodePointCount(prefix) - mirtCodePointCount(suffix);
    const QString kept = room > 0 ? mirtTakeGraphemes(inserted, room) : QString();
    const QString result = prefix.toString() + kept + suffix.toString();
    // Nothing of the edit fitted, so the old selection comes back with the old text.
    if (result == oldText) return oldValue;
    return MirtTextValue::collapsed(result, p + kept.size());
}

void mirtAttachRuneLimit(QLineEdit* field, qsizetype limit) {
    struct Last {
        MirtTextValue value;
    };
    auto last = std::make_shared<Last>();
    last->value = MirtTextValue::collapsed(field->text(), field->cursorPosition());
    const QPointer<QLineEdit> guard(field);
    // Every change, the program's included, is the "old value" of the next user edit; a text the
    // program set over the limit is cut at that edit.
    QObject::connect(field, &QLineEdit::textChanged, field, [guard, last](const QString&) {
        if (guard) last->value = MirtTextValue::collapsed(guard->text(), guard->cursorPosition());
    });
    // This relies on textEdited arriving before textChanged, while last still holds the text from
    // before the edit.
    QObject::connect(field, &QLineEdit::textEdited, field, [guard, last, limit](const QString& text) {
        if (!guard) return;
        const MirtTextValue next = MirtTextValue::collapsed(text, guard->cursorPosition());
        const MirtTextValue applied = MirtRuneLimitFormatter(limit).formatEditUpdate(last->value, next);
        last->value = applied;
        if (applied.text != text) {
            guard->setText(applied.text);
            guard->setCursorPosition(int(applied.selectionEnd));
        }
    });
}

void mirtAttachRuneLimit(QPlainTextEdit* field, qsizetype limit) {
    struct Last {
        MirtTextValue value;
        bool applying = false;
    };
    auto last = std::make_shared<Last>();
    last->value = MirtTextValue::collapsed(field->toPlainText(), field->textCursor().position());
    const QPointer<QPlainTextEdit> guard(field);
    QObject::connect(field, &QPlainTextEdit::textChanged, field, [guard, last, limit] {
        // setPlainText below emits textChanged again; the flag keeps that nested call from being
        // treated as another edit.
        if (!guard || last->applying) return;
        const QString text = guard->toPlainText();
        const MirtTextValue next = MirtTextValue::collapsed(text, guard->textCursor().position());
        const MirtTextValue applied = MirtRuneLimitFormatter(limit).formatEditUpdate(last->value, next);
        last->value = applied;
        if (applied.text == text) return;
        last->applying = true;
        guard->setPlainText(applied.text);
        // Replacing the text moves the cursor to the start, so the caret has to be set again.
        QTextCursor cursor = guard->textCursor();
        cursor.setPosition(int(applied.selectionEnd));
        guard->setTextCursor(cursor);
        last->applying = false;
    });
}
