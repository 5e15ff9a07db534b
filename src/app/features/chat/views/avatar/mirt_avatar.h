#pragma once

#include "features/chat/logic/chat_status.h"

#include <QtGui/QColor>
#include <QtWidgets/QWidget>

#include <optional>

// The presence's colour; offline takes the theme's outline colour. None without a presence.
std::optional<QColor> mirtPresenceColor(const QWidget* context, std::optional<MirtPresence> presence);
// The presence dot's diameter on an avatar of the radius: 0.6 × radius, kept within 10..16 px.
int mirtPresenceDotSize(int radius);

// The first grapheme of the trimmed, cleaned name; "?" when nothing readable is left.
QString mirtAvatarInitial(const QString& name);

// A round avatar: the image at the address (made absolute against the service's web address),
// else a picture of the app's own (assetName), else an icon or the first grapheme of the trimmed
// name ("?" for an empty name), with an optional presence dot at the bottom right. Pictures come
// through MirtAvatarImages, which fetches each address once for the process. An address refused
// or not a picture falls back for good; after a server error or a failed connection the
// fallback shows until the back-off is over, then the avatar asks again. A new address is tried.
class MirtAvatar : public QWidget {
    Q_OBJECT
public:
    MirtAvatar(QString name, std::optional<QString> imageUrl, int radius, QWidget* parent = nullptr);
    ~MirtAvatar() override;

    void setImageUrl(const std::optional<QString>& imageUrl);
    void setPresence(std::optional<MirtPresence> presence);
    // A MirtIcons name shown in place of the initial (group rooms).
    void setIcon(const QString& iconName);
    // A picture of the app's own, shown when there is no usable address.
    void setAssetName(const QString& assetName);

    QString initial() const;
    bool hasImage() const;
    // The address whose image failed for good, or empty.
    const QString& failedUrl() const { return _failedUrl; }
    // The address being loaded or shown, or empty.
    const QString& currentUrl() const { return _url; }
    std::optional<MirtPresence> presence() const { return _presence; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void relayout();

    QString _name;
    int _radius;
    QString _url;
    QPixmap _asset;
    QString _icon;
    QString _failedUrl;
    std::optional<MirtPresence> _presence;
};

// A filled circle in the presence colour with a 2 px ring in the surface colour.
class MirtPresenceDot : public QWidget {
    Q_OBJECT
public:
    MirtPresenceDot(MirtPresence presence, int size, QWidget* parent = nullptr);

    MirtPresence presence() const { return _presence; }
    void setPresence(MirtPresence presence);
    QSize sizeHint() const override { return {_size, _size}; }

    static void paintDot(QPainter& painter, const QRectF& rect, const QColor& ring, const QColor& fill);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MirtPresence _presence;
    int _size;
};
