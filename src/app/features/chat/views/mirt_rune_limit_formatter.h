#pragma once

#include "features/chat/views/mirt_text_value.h"

class QLineEdit;
class QPlainTextEdit;

// Keeps a field within a number of code points while the user types or pastes: an edit that
// would go over keeps only the whole characters that fit, never half a surrogate pair or half a
// joined emoji, and an input method's composition is left alone until it is committed.
class MirtRuneLimitFormatter {
public:
    explicit MirtRuneLimitFormatter(qsizetype limit) : _limit(limit) {}

    qsizetype limit() const { return _limit; }
    MirtTextValue formatEditUpdate(const MirtTextValue& oldValue, const MirtTextValue& newValue) const;

private:
    qsizetype _limit;
};

// Applies the formatter to every edit the user makes in the field (the input method's pre-edit
// text is not part of the field's text, so compositions pass until committed). A text the
// program sets is left as it is until the next edit.
void mirtAttachRuneLimit(QLineEdit* field, qsizetype limit);
// The same for a multi-line field. It has no signal for user edits alone, so every change
// counts as an edit.
void mirtAttachRuneLimit(QPlainTextEdit* field, qsizetype limit);
