#pragma once

#include "features/chat/models/mirt_message.h"
#include "features/chat/platform/mirt_save_files.h"
#include "foundation/stream/stream.h"

#include <QCoro/QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QUrl>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class MirtClock;
class MirtImageLoader;
class MirtMediaVideoView;
class MirtRotationQueue;
class MirtSnackBarHost;
class MirtViewerPage;
class MirtViewerPageView;
class QLabel;
class QToolButton;

// What the media viewer is given; an empty function or none means the viewer offers no such
// action.
struct MediaViewerParams {
    QList<MirtFileRef> files;
    int index = 0;
    std::optional<QString> messageId;
    std::optional<QHash<QString, QString>> fileMessageIds;
    std::function<QCoro::Task<void>(QString fileId, int degrees)> rotate;
    // No function: every file may be rotated (as far as the rotate operation goes).
    std::function<bool(const MirtFileRef&)> canRotateFile;
    std::optional<Stream<MirtMessageView>> messageUpdates;
    std::function<QCoro::Task<void>(QByteArray bytes, QString fileName)> send;
    // Run instead of leaving the route.
    std::function<void()> close;

    // What the route hands in from the container.
    MirtClock* clock = nullptr;                 // null: the system clock
    std::shared_ptr<MirtImageLoader> loader;    // pictures; none: they fail to load
    MirtPickSavePath pickSavePath;              // none: saving finds no place
    MirtDownloadToFile download;                // none: mirtDownloadToFile
    std::function<QCoro::Task<bool>(QUrl)> openUrl;
    // A video player; none: the media module's.
    std::function<MirtMediaVideoView*(QWidget* parent, const QUrl& url)> makeVideo;
    // The route's own page is the one on top; none counts as yes.
    std::function<bool()> isCurrentRoute;
    std::function<void()> popRoute;
};

// The files of one message, or a room's media, one a page on black: zoomable images, playing
// videos, other files to open elsewhere; rotating (stored for everyone), saving and sending an
// annotated copy. Follows the message updates while open; a recalled message leaves it.
class MediaViewerScreen final : public QWidget {
    Q_OBJECT
public:
    explicit MediaViewerScreen(MediaViewerParams params, QWidget* parent = nullptr);
    ~MediaViewerScreen() override;

    // New operations from the route (a sign-in, a right to post); files and position stay.
    void updateParams(MediaViewerParams params);

    const MediaViewerParams& params() const { return _params; }
    const QList<MirtFileRef>& files() const { return _files; }
    int position() const { return _position; }
    bool isZoomed() const { return _zoomed; }
    bool isMultiTouch() const { return _multiTouch; }
    bool isRecalled() const { return _recalled; }
    bool isSaving() const { return _saving; }
    MirtViewerPageView* pageView() const { return _pageView; }
    int displayRotation(const MirtFileRef& file) const;

    void step(int direction);
    void rotate(int direction);
    void save();
    void annotate();
    void closeViewer();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    static QCoro::Task<void> runSave(QPointer<MediaViewerScreen> self, MirtFileRef file);
    static QCoro::Task<void> runAnnotate(QPointer<MediaViewerScreen> self, MirtFileRef file,
                                         std::optional<QString> owner);
    void subscribe();
    void applyUpdate(const MirtMessageView& update);
    void removeRecalled(const QString& messageId);
    void enterRecalled();
    void setFiles(QList<MirtFileRef> files);
    void pageChanged(int position);
    void zoomReported(MirtViewerPage* page, bool zoomed);
    void touchesChanged(int count, bool settled);
    void updateSwipe();
    void refresh();
    bool mayRotate(const MirtFileRef& file) const;
    const MirtFileRef* current() const;
    MirtViewerPage* makePage(const MirtFileRef& file, QWidget* parent);
    MirtClock& clock() const;

    MediaViewerParams _params;
    QList<MirtFileRef> _files;
    int _position = 0;
    bool _zoomed = false;
    bool _multiTouch = false;
    bool _jumping = false;
    bool _recalled = false;
    bool _saving = false;
    bool _downloading = false;
    QSet<QString> _recalledIds;
    std::unique_ptr<MirtRotationQueue> _rotations;
    std::shared_ptr<QPointer<MirtSnackBarHost>> _host;
    Subscription _updates;
    std::optional<Stream<MirtMessageView>> _subscribedStream;
    std::optional<QString> _subscribedMessage;

    QWidget* _header;
    QLabel* _title;
    QLabel* _indicator;
    QToolButton* _close;
    QToolButton* _rotateLeft;
    QToolButton* _rotateRight;
    QToolButton* _annotate;
    QToolButton* _download;
    QToolButton* _previous;
    QToolButton* _next;
    QLabel* _empty;
    QLabel* _recalledLabel;
    MirtViewerPageView* _pageView;
};
