#pragma once

#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QVBoxLayout;

// What a list shows in its place while it has no rows, centred a little above the middle: a
// spinner, a text (in the error colour when it offers a retry) and "重試". Its keys are the
// prefix with "State", "Loading", "StateText" and "Retry".
class MirtListState final : public QWidget {
public:
    MirtListState(const QString& keyPrefix, std::function<void()> retry, QWidget* parent = nullptr);

    void setState(bool spinning, const QString& text, bool retry);
    // More below the retry (a hint and its action); the owner shows and hides it.
    void addBelow(QWidget* widget, Qt::Alignment alignment = {});

private:
    QVBoxLayout* _layout;
    QWidget* _spinner;
    QLabel* _text;
    QPushButton* _retry;
};
