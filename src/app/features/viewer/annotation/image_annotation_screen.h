#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QByteArray>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <functional>

class AnnotationController;
class AnnotationCanvasView;
class MirtImageLoader;
class MirtSpinner;
class QAbstractButton;
class QLabel;

struct ImageAnnotationParams {
    // The picture to draw on, decoded at full size; throws when it cannot be loaded.
    std::function<QCoro::Task<QImage>()> loadImage;
    // 0, 90, 180 or 270 as the viewer shows it; anything else is no turn.
    int rotation = 0;
    QString fileName;
    // Hands the JPEG over; completes once the message is queued, throws an error to show.
    std::function<QCoro::Task<void>(QByteArray bytes, QString fileName)> send;
};

// The image of an address through the app's loader, at full size.
std::function<QCoro::Task<QImage>()> annotationNetworkImage(MirtImageLoader& loader, QUrl url);

// Draws freehand strokes over a received image and sends the result as a new JPEG. finished(true)
// once the bytes were handed over, finished(false) when the user left without sending.
class ImageAnnotationScreen final : public QWidget {
    Q_OBJECT
public:
    explicit ImageAnnotationScreen(ImageAnnotationParams params, QWidget* parent = nullptr);
    ~ImageAnnotationScreen() override;

    // Opens the editor as a full page over context; true when the image was sent.
    static QCoro::Task<bool> open(QWidget* context, ImageAnnotationParams params);

    AnnotationController& controller() const { return *_controller; }
    bool isSending() const { return _sending; }
    bool isLoaded() const { return !_image.isNull(); }
    // The page may close without asking: nothing drawn and nothing being sent.
    bool mayCloseNow() const;
    // Leaving: at once with nothing drawn, else after the user confirms.
    void requestLeave();
    void send();

Q_SIGNALS:
    void finished(bool sent);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    static QCoro::Task<void> load(QPointer<ImageAnnotationScreen> self,
                                  std::function<QCoro::Task<QImage>()> loadImage);
    static QCoro::Task<void> runSend(QPointer<ImageAnnotationScreen> self);
    static QCoro::Task<void> confirmLeave(QPointer<ImageAnnotationScreen> self);
    QWidget* buildHeader();
    QWidget* buildToolbar();
    void setSending(bool sending);
    void refresh();

    ImageAnnotationParams _params;
    AnnotationController* _controller;
    QImage _image;
    bool _loadFailed = false;
    bool _sending = false;
    QPointer<QWidget> _leaveDialog;
    AnnotationCanvasView* _canvas;
    MirtSpinner* _loading;
    QLabel* _loadError;
    QAbstractButton* _close;
    QAbstractButton* _undo;
    QAbstractButton* _clear;
    QAbstractButton* _send;
    MirtSpinner* _sendRing;
    QList<QAbstractButton*> _colors;
    QList<QAbstractButton*> _widths;
};
