#pragma once

#include "foundation/async/completer.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtCore/QVariant>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

struct MirtFullPageSpec {
    QString key = QStringLiteral("fullPage");
};

// A page over the whole of a window's content, above the routed pages: stacked with the kit's
// bottom sheets in opening order (a viewer opened from a sheet lies above it) and below dialogs.
// It is opened with a task that completes with the value handed to finish(), or with nothing
// when it is closed otherwise (the back action, removal, destruction). A page that is not on top
// can be finished without touching what lies above it.
class MirtFullPage final : public QWidget {
    Q_OBJECT
public:
    MirtFullPage(QWidget* context, QWidget* content, MirtFullPageSpec spec = {});
    ~MirtFullPage() override;

    static QCoro::Task<std::optional<QVariant>> show(QWidget* context, QWidget* content,
                                                     MirtFullPageSpec spec = {});
    QCoro::Task<std::optional<QVariant>> open();

    // The page holding a widget, or null.
    static MirtFullPage* of(QWidget* inside);

    // Closes the page wherever it lies, with its result; later calls are ignored.
    void finish(std::optional<QVariant> value);
    bool isFinished() const { return _result.isCompleted(); }
    // Whether a bottom sheet, another page or a dialog lies above this page.
    bool hasAnythingAbove() const;
    // Asked first when the back action reaches this page: true takes the action (the page stays
    // and runs its own flow); false, or no handler, closes the page.
    void setBackHandler(std::function<bool()> takes) { _backHandler = std::move(takes); }
    QWidget* content() const { return _content; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool back();
    void deleteOnceItsWindowsClose();

    MirtFullPageSpec _spec;
    QWidget* _content;
    std::function<bool()> _backHandler;
    QPointer<QWidget> _focusBefore;
    Completer<std::optional<QVariant>> _result;
};
