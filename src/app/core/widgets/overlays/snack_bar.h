#pragma once

#include "foundation/clock/mirt_clock.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QLabel>

#include <deque>
#include <functional>
#include <memory>

class QPushButton;

// A notice's text that may change while it is shown; the bar follows it.
class MirtSnackBarText final : public QObject {
    Q_OBJECT
public:
    explicit MirtSnackBarText(QString text) : _text(std::move(text)) {}
    const QString& text() const { return _text; }
    void setText(QString text) {
        if (text == _text) return;
        _text = std::move(text);
        Q_EMIT changed(_text);
    }

Q_SIGNALS:
    void changed(const QString& text);

private:
    QString _text;
};

struct MirtSnackBarSpec {
    MirtSnackBarSpec(QString text = {}, bool error = false) : text(std::move(text)), error(error) {}
    MirtSnackBarSpec withKey(QString k) && { key = std::move(k); return std::move(*this); }
    MirtSnackBarSpec withDuration(int ms) && { durationMs = ms; return std::move(*this); }
    // Never times out: stays until its action runs, its close control is pressed or another
    // notice replaces it; queued notices wait behind it.
    MirtSnackBarSpec asLasting() && { lasting = true; return std::move(*this); }
    // A leading icon (a MirtIcons name).
    MirtSnackBarSpec withIcon(QString name) && { iconName = std::move(name); return std::move(*this); }
    // The text follows source while shown (text is ignored).
    MirtSnackBarSpec following(std::shared_ptr<MirtSnackBarText> source) && {
        textSource = std::move(source);
        return std::move(*this);
    }
    // Runs once when the bar goes, for whatever reason (time, action, close, replaced, host gone).
    MirtSnackBarSpec onClose(std::function<void()> fn) && { onClosed = std::move(fn); return std::move(*this); }
    MirtSnackBarSpec withAction(QString label, std::function<void()> fn) && {
        actionLabel = std::move(label);
        onAction = std::move(fn);
        return std::move(*this);
    }

    QString text;
    bool error = false;
    int durationMs = 4000;  // ignored when lasting
    bool lasting = false;
    QString key;  // objectName of the bar; "snackBar" when empty
    QString actionLabel;  // no action button when empty
    std::function<void()> onAction;  // runs once, then the bar goes
    QString iconName;  // no icon when empty
    std::shared_ptr<MirtSnackBarText> textSource;
    std::function<void()> onClosed;
};

// Whether a new notice takes the place of the visible one at once or waits until it has gone.
enum class MirtSnackBarMode { replace, queue };

// One notice: a label (its text is the notice) with an optional action button on its right.
class MirtSnackBar final : public QLabel {
    Q_OBJECT
public:
    MirtSnackBar(const MirtSnackBarSpec& spec, QWidget* host);

    bool isError() const { return _error; }
    QPushButton* actionButton() const { return _action; }
    // The close control of a lasting notice; null otherwise.
    QPushButton* closeButton() const { return _close; }
    QLabel* iconLabel() const { return _icon; }
    void place();

Q_SIGNALS:
    void actionTriggered();
    void closeTriggered();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool _error;
    QPushButton* _action = nullptr;
    QPushButton* _close = nullptr;
    QLabel* _icon = nullptr;
    std::shared_ptr<MirtSnackBarText> _source;
};

// The notices of one host widget, one visible at a time along its bottom edge. Queued notices
// show in order once the visible one has gone; durations run on the injected clock.
class MirtSnackBarHost final : public QObject {
    Q_OBJECT
public:
    // The host of a widget, made on first use; it lives as long as the widget.
    static MirtSnackBarHost* of(QWidget* widget);
    // The nearest widget marked as a host (markHost) among context and its ancestors, else the
    // top-level window of context. Null for a null context.
    static MirtSnackBarHost* nearest(QWidget* context);
    static void markHost(QWidget* widget);

    ~MirtSnackBarHost() override;

    void setClock(MirtClock& clock) { _clock = clock.handle(); }

    void show(MirtSnackBarSpec spec, MirtSnackBarMode mode = MirtSnackBarMode::replace);
    // Takes the visible notice away; the next queued one (if any) shows.
    void hideCurrent();
    MirtSnackBar* current() const { return _current; }
    int queuedCount() const { return static_cast<int>(_queue.size()); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit MirtSnackBarHost(QWidget* widget);
    void present(MirtSnackBarSpec spec);
    void dropCurrent();

    QWidget* _widget;
    MirtClockHandle _clock;
    QPointer<MirtSnackBar> _current;
    MirtTimer _timer;
    std::deque<MirtSnackBarSpec> _queue;
    std::function<void()> _onClosed;  // of the current bar
};

// A notice along the bottom of host for 4 s; a new one replaces the one still shown. Its key
// (objectName) is "snackBar" unless given.
void mirtShowSnackBar(QWidget* host, const QString& text, bool error = false,
                      int durationMs = 4000, const QString& key = {});
