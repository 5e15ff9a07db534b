#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringView>

#include <optional>

class QLineEdit;
class QPlainTextEdit;
class QTextEdit;

// A character here is what the user sees as one: a grapheme cluster (a flag, a family emoji
// joined with ZWJ, a letter with its combining marks), not a UTF-16 unit nor a code point.
qsizetype mirtCharacterCount(QStringView text);

// What is left of an edit from oldText to newText once it must fit in limit characters.
struct MirtLimitedEdit {
    QString text;
    qsizetype caret = 0;  // after what was kept of the insertion
    // The span of the new text dropped; empty when all of it fits.
    qsizetype cutFrom = 0;
    qsizetype cutTo = 0;
    bool cut() const { return cutTo > cutFrom; }
};

// Keeps the longest start of what the edit inserted that still fits, cut at a cluster boundary
// of the new text; text around the insertion stays. A text that was already over the limit (set
// by the program) is cut to its first limit characters. A pure deletion always passes.
MirtLimitedEdit mirtLimitCharacters(const QString& oldText, const QString& newText,
                                    qsizetype newCaret, qsizetype limit);

// Holds a line or multi-line field to a limit in characters while the user types, pastes or
// drops text. An input method's pre-edit text is not part of the field's text, so a composition
// is never cut; what it commits is. QLineEdit::setMaxLength counts UTF-16 units, so it is not
// used. A line edit's text set by the program stays until the next user edit; a multi-line
// field cannot tell the two apart, so there every change counts.
class MirtCharacterLimit final : public QObject {
    Q_OBJECT
public:
    // The limit lives as the field's child.
    static MirtCharacterLimit* attach(QLineEdit* field, int limit);
    static MirtCharacterLimit* attach(QPlainTextEdit* field, int limit);
    static MirtCharacterLimit* attach(QTextEdit* field, int limit);
    // The limit attached to a field, or null.
    static MirtCharacterLimit* of(const QWidget* field);

    int limit() const { return _limit; }
    int count() const { return _count; }
    QWidget* field() const { return _field; }

Q_SIGNALS:
    void countChanged(int count);

private:
    MirtCharacterLimit(QWidget* field, int limit);
    void lineEdited(QLineEdit* field, const QString& text);
    void documentChanged(QPlainTextEdit* plain, QTextEdit* rich);
    void remember(const QString& text);

    QPointer<QWidget> _field;
    int _limit;
    int _count = 0;
    QString _last;
    bool _applying = false;
};
