#pragma once

#include "foundation/async/completer.h"

#include <QCoro/QCoroTask>
#include <QtCore/QVariant>
#include <QtWidgets/QWidget>

#include <optional>

class QScrollArea;

struct MirtBottomSheetSpec {
    QString key = QStringLiteral("bottomSheet");
    // The panel's greatest height; 0 means 9/16 of the window's height. Taller content scrolls.
    int maxHeight = 0;
    int maxWidth = 640;
};

// A modal sheet along the bottom of a window with a drag handle on top, over a scrim that covers
// the rest of the window. A click on the scrim or Escape dismisses it (not while busy); the
// content closes it with a value through finish().
class MirtBottomSheet final : public QWidget {
    Q_OBJECT
public:
    MirtBottomSheet(QWidget* context, QWidget* content, MirtBottomSheetSpec spec = {});
    ~MirtBottomSheet() override;

    static QCoro::Task<std::optional<QVariant>> show(QWidget* context, QWidget* content,
                                                     MirtBottomSheetSpec spec = {});
    QCoro::Task<std::optional<QVariant>> open();

    // The sheet holding a widget, or null.
    static MirtBottomSheet* of(QWidget* inside);

    void finish(std::optional<QVariant> value);
    void setBusy(bool busy) { _busy = busy; }
    bool isBusy() const { return _busy; }
    QWidget* panel() const { return _panel; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void relayout();

    MirtBottomSheetSpec _spec;
    QWidget* _panel;
    QScrollArea* _scroll;
    QWidget* _content;
    bool _busy = false;
    Completer<std::optional<QVariant>> _result;
};
