#pragma once

#include <QtCore/QObject>
#include <QtCore/QStringList>

#include <functional>

class QWidget;

// Files dragged in from the operating system onto a widget: only drags that carry local files
// are accepted; the callbacks see entering, leaving and the dropped paths.
class MirtFileDropTarget final : public QObject {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void()> onEnter;
        std::function<void()> onExit;
        std::function<void(const QStringList& paths)> onDrop;
    };

    MirtFileDropTarget(QWidget* widget, Callbacks callbacks);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* _widget;
    Callbacks _callbacks;
    bool _inside = false;
};
