#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QLabel>

class MirtCharacterLimit;

// The "n/max" line under a limited field, right-aligned in the theme's small text; in the error
// colour when a text the program set is over the limit.
class MirtCharacterCounter final : public QLabel {
    Q_OBJECT
public:
    explicit MirtCharacterCounter(MirtCharacterLimit* limit, QWidget* parent = nullptr);

    static QString counterText(int count, int limit);

protected:
    void changeEvent(QEvent* event) override;

private:
    void render();

    QPointer<MirtCharacterLimit> _limit;
};

// The field with its limit and, under it, its counter keyed field's key + "Counter". The field
// is a QLineEdit, QPlainTextEdit or QTextEdit.
QWidget* mirtLimitedField(QWidget* field, int limit, bool counter = true);
