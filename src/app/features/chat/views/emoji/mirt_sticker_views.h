#pragma once

#include "features/chat/models/mirt_sticker.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtCore/QSizeF>
#include <QtCore/QUrl>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class MirtImageFactory;
class QBuffer;
class QMovie;

// The sticker fitted into a square of side: never enlarged; unknown sizes take the square.
QSizeF mirtStickerDisplaySize(const MirtStickerRef& sticker, qreal side);
// The width of an inline emoji at the height: its ratio kept within 0.5..2 (1 when unknown).
qreal mirtInlineEmojiWidth(const MirtStickerRef& sticker, qreal height);
// The picture turned clockwise by the rotation's quarter turns (none for no multiple of 90).
QImage mirtRotatedImage(const QImage& picture, std::optional<qint64> rotation);

// "[表情]" in colour, as large as fits a box of size (logical pixels), drawn at the ratio.
QImage mirtInlineEmojiFallback(QSizeF size, const QColor& colour, QFont font, qreal devicePixelRatio);

// The picture fitted inside a box of size (logical pixels) and centred, so that a box whose
// ratio was held in bounds never squeezes it; the picture itself when its ratio is the box's.
QImage mirtFitEmojiPicture(const QImage& picture, QSizeF size, qreal devicePixelRatio);

// Whether the desktop asks programs to keep still (its general interface effects are off).
bool mirtDesktopReducesMotion();
// A sticker that asks to animate plays even when the desktop asks for less motion; any other
// animated picture plays only when the desktop does not.
inline bool mirtStickerPlays(bool animate, bool reduceMotion) { return animate || !reduceMotion; }

// Plays an animated picture's frames for the widget that shows them: a frame that comes while
// the widget is hidden or scrolled out of sight pauses it, and the widget's next paint resumes it.
class MirtStickerAnimation final : public QObject {
    Q_OBJECT
public:
    MirtStickerAnimation(const QByteArray& bytes, QWidget* host, std::function<void(const QImage&)> onFrame);
    ~MirtStickerAnimation() override;

    QImage currentFrame() const;
    bool isValid() const;
    bool isPaused() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void frameArrived();

    QWidget* _host;
    std::function<void(const QImage&)> _onFrame;
    QBuffer* _bytes;
    QMovie* _movie;
};

// A picture from the image factory under the sticker cache key, fitted and centred in the
// widget; what shows while it loads and when it fails is up to the view. No retry. An animated
// picture plays when mirtStickerPlays says so.
class MirtStickerPicture : public QWidget {
    Q_OBJECT
public:
    enum class Status { empty, loading, ready, failed };

    MirtStickerPicture(std::shared_ptr<MirtImageFactory> factory, QWidget* parent = nullptr);

    void setUrl(const QString& url);
    Status status() const { return _status; }
    // The picture shown now: the current frame of an animation.
    QImage picture() const;
    bool isAnimating() const { return _animation && !_animation->isPaused(); }
    bool hasAnimation() const { return _animation != nullptr; }

Q_SIGNALS:
    void statusChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    virtual void paintPending(QPainter& painter) = 0;
    virtual void paintFailed(QPainter& painter) = 0;
    void setAnimate(bool animate) { _animate = animate; }

private:
    static QCoro::Task<void> run(QPointer<MirtStickerPicture> self, std::shared_ptr<MirtImageFactory> factory,
                                 QUrl address, QString key, quint64 generation);
    void present(const QImage& image, const QByteArray& animated);

    std::shared_ptr<MirtImageFactory> _factory;
    QString _url;
    quint64 _generation = 0;
    Status _status = Status::empty;
    QImage _picture;
    bool _animate = false;
    MirtStickerAnimation* _animation = nullptr;
};

// One sticker of a message or a pack, at its display size in a square of side.
class MirtStickerView : public MirtStickerPicture {
    Q_OBJECT
public:
    MirtStickerView(std::shared_ptr<MirtImageFactory> factory, const MirtStickerRef& sticker, qreal side,
                    bool animate, QWidget* parent = nullptr);
    // The placeholder and broken-picture icon's size: half the shorter side, at most 32 px.
    int iconSize() const;

protected:
    void paintPending(QPainter& painter) override;
    void paintFailed(QPainter& painter) override;
};

// A pack's cover in a square of side; a smiley outline without an address or when it fails.
class MirtStickerCover : public MirtStickerPicture {
    Q_OBJECT
public:
    MirtStickerCover(std::shared_ptr<MirtImageFactory> factory, const std::optional<QString>& url, qreal side,
                     bool animate, QWidget* parent = nullptr);

protected:
    void paintPending(QPainter& painter) override;
    void paintFailed(QPainter& painter) override;
};

// An inline emoji at a line's height; "[表情]" when its picture fails.
class MirtInlineEmojiImage : public MirtStickerPicture {
    Q_OBJECT
public:
    MirtInlineEmojiImage(std::shared_ptr<MirtImageFactory> factory, const MirtStickerRef& sticker,
                         qreal height, bool animate, QWidget* parent = nullptr);

protected:
    void paintPending(QPainter& painter) override;
    void paintFailed(QPainter& painter) override;
};
