#pragma once

#include "features/chat/models/mirt_sticker.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtCore/QSizeF>
#include <QtCore/QUrl>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <memory>
#include <optional>

class MirtImageFactory;

// The sticker fitted into a square of side: never enlarged; unknown sizes take the square.
QSizeF mirtStickerDisplaySize(const MirtStickerRef& sticker, qreal side);
// The width of an inline emoji at the height: its ratio kept within 0.5..2 (1 when unknown).
qreal mirtInlineEmojiWidth(const MirtStickerRef& sticker, qreal height);
// The picture turned clockwise by the rotation's quarter turns (none for no multiple of 90).
QImage mirtRotatedImage(const QImage& picture, std::optional<qint64> rotation);

// A picture from the image factory under the sticker cache key, fitted and centred in the
// widget; what shows while it loads and when it fails is up to the view. No retry.
class MirtStickerPicture : public QWidget {
    Q_OBJECT
public:
    enum class Status { empty, loading, ready, failed };

    MirtStickerPicture(std::shared_ptr<MirtImageFactory> factory, QWidget* parent = nullptr);

    void setUrl(const QString& url);
    Status status() const { return _status; }
    const QImage& picture() const { return _picture; }

Q_SIGNALS:
    void statusChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    virtual void paintPending(QPainter& painter) = 0;
    virtual void paintFailed(QPainter& painter) = 0;

private:
    static QCoro::Task<void> run(QPointer<MirtStickerPicture> self, std::shared_ptr<MirtImageFactory> factory,
                                 QUrl address, QString key, quint64 generation);

    std::shared_ptr<MirtImageFactory> _factory;
    QString _url;
    quint64 _generation = 0;
    Status _status = Status::empty;
    QImage _picture;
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
