#pragma once

#include "foundation/async/completer.h"

#include <QCoro/QCoroTask>
#include <QtCore/QVariant>
#include <QtWidgets/QFrame>

#include <functional>
#include <optional>
#include <vector>

class MirtPopupMenu;
class QPushButton;
class QVBoxLayout;

struct MirtMenuEntry {
    enum class Kind { item, divider, custom };
    Kind kind = Kind::item;
    QString key;  // objectName of the entry's widget
    QString text;
    QString icon;  // a MirtIcons name, or empty
    QVariant value;  // what the menu answers when the entry is picked
    bool enabled = true;
    bool destructive = false;
    // A custom entry's widget; it answers through menu.pick(value).
    std::function<QWidget*(MirtPopupMenu& menu)> makeWidget;

    static MirtMenuEntry item(QString key, QString text, QVariant value, QString icon = {},
                              bool enabled = true, bool destructive = false);
    static MirtMenuEntry divider();
    static MirtMenuEntry custom(QString key, std::function<QWidget*(MirtPopupMenu& menu)> make);
};

// A popup menu at a global point, kept on screen. Picking an entry answers its value; a click
// outside, Escape or the menu going away answers nothing. Arrow keys move between the enabled
// entries, Return picks.
class MirtPopupMenu final : public QFrame {
    Q_OBJECT
public:
    MirtPopupMenu(QWidget* parent, std::vector<MirtMenuEntry> entries,
                  const QString& key = QStringLiteral("popupMenu"));
    ~MirtPopupMenu() override;

    static QCoro::Task<std::optional<QVariant>> show(QWidget* parent, QPoint globalPos,
                                                     std::vector<MirtMenuEntry> entries,
                                                     QString key = QStringLiteral("popupMenu"));

    // Shows the menu with its top-left corner at globalPos (moved to fit the screen) and
    // completes with the picked value.
    QCoro::Task<std::optional<QVariant>> popupAt(QPoint globalPos);
    void pick(const QVariant& value);
    void dismiss();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QPushButton* entryButton(const MirtMenuEntry& entry);
    void moveFocus(int step);

    Completer<std::optional<QVariant>> _result;
    std::vector<QPushButton*> _items;
    // Without a compositor the panel is square, opaque and lined, with no room for a shadow.
    bool _translucent;
    int _shadow;
};
