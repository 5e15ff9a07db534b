#pragma once

#include "features/chat/models/mirt_message.h"

#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

class MirtImageLoader;
class MirtMediaVideoView;
class MirtNetImage;
class MirtSpinner;
class QAbstractButton;
class QLabel;
class QSlider;

// What could not be loaded: "檔案已過期" with the reload hint for an expired file (never a
// retry), else "無法載入" + what, an optional hint and an optional "重試".
class MirtViewerLoadError final : public QWidget {
    Q_OBJECT
public:
    MirtViewerLoadError(bool expired, const QString& what, const QString& hint,
                        std::function<void()> retry, QWidget* parent = nullptr);
};

// One page of the viewer, keyed "viewerImage_", "viewerVideo_" or "viewerFile_" + the file id.
// The page view sends it the gestures it does not use for paging.
class MirtViewerPage : public QWidget {
    Q_OBJECT
public:
    explicit MirtViewerPage(MirtFileRef file, QWidget* parent = nullptr);

    static QString keyOf(const MirtFileRef& file);
    const MirtFileRef& file() const { return _file; }
    virtual void setFile(const MirtFileRef& file) { _file = file; }

    virtual bool isZoomed() const { return false; }
    virtual void tap() {}
    virtual void doubleTap(QPointF) {}
    virtual void panBy(QPointF) {}
    virtual void zoomBy(double, QPointF) {}

Q_SIGNALS:
    void zoomChanged(bool zoomed);

protected:
    MirtFileRef _file;
};

// A picture shown whole, zoomable from 1 to 5 times, turned by quarter turns.
class MirtViewerImagePage final : public MirtViewerPage {
    Q_OBJECT
public:
    MirtViewerImagePage(MirtFileRef file, MirtImageLoader* loader, QWidget* parent = nullptr);

    void setFile(const MirtFileRef& file) override;
    // Back to scale 1 when the turn changes.
    void setQuarterTurns(int turns);
    int quarterTurns() const { return _turns; }
    double scale() const { return _scale; }
    MirtNetImage* image() const { return _image; }

    bool isZoomed() const override { return _scale > 1.01; }
    void doubleTap(QPointF at) override;
    void panBy(QPointF delta) override;
    void zoomBy(double factor, QPointF at) override;
    void resetZoom();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void statusChanged();
    void setTransform(double scale, QPointF offset);
    void place();

    MirtImageLoader* _loader;
    MirtNetImage* _image = nullptr;
    MirtSpinner* _ring;
    QPointer<MirtViewerLoadError> _error;
    int _turns = 0;
    double _scale = 1;
    QPointF _offset;
    bool _wasZoomed = false;
};

// A network video with a play symbol while paused and a progress bar to seek; a tap plays or
// pauses. A failure shows the load error with a retry that starts over with a new player.
class MirtViewerVideoPage final : public MirtViewerPage {
    Q_OBJECT
public:
    using MakeVideo = std::function<MirtMediaVideoView*(QWidget* parent, const QUrl& url)>;
    MirtViewerVideoPage(MirtFileRef file, MakeVideo makeVideo, QWidget* parent = nullptr);
    ~MirtViewerVideoPage() override;

    MirtMediaVideoView* player() const { return _player; }
    std::optional<QString> error() const { return _error; }
    bool isReady() const { return _ready; }
    void tap() override;
    void retry();

Q_SIGNALS:
    // The player reached the end of the video.
    void ended();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void start();
    void fail(const QString& error);
    void dropPlayer();
    void refresh();

    MakeVideo _makeVideo;
    MirtMediaVideoView* _player = nullptr;
    bool _ready = false;
    std::optional<QString> _error;
    MirtSpinner* _ring;
    QLabel* _playSymbol;
    QSlider* _progress;
    QPointer<MirtViewerLoadError> _errorView;
};

// A file the viewer cannot show: its symbol, its name and "開啟檔案".
class MirtViewerFilePage final : public MirtViewerPage {
    Q_OBJECT
public:
    MirtViewerFilePage(MirtFileRef file, std::function<void(const MirtFileRef&)> open, QWidget* parent = nullptr);

private:
    QLabel* _name;
};
