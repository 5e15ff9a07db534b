#pragma once

#include <QtCore/QString>

// What a text field holds: the text, the selection (base and extent, UTF-16 offsets; -1 when
// there is none) and the range an input method is composing (-1 when none).
struct MirtTextValue {
    QString text;
    qsizetype selectionStart = -1;
    qsizetype selectionEnd = -1;
    qsizetype composingStart = -1;
    qsizetype composingEnd = -1;

    static MirtTextValue collapsed(QString text, qsizetype caret) {
        return {std::move(text), caret, caret, -1, -1};
    }
    bool isComposing() const {
        return composingStart >= 0 && composingEnd >= 0 && composingStart != composingEnd;
    }
    bool operator==(const MirtTextValue&) const = default;
};
