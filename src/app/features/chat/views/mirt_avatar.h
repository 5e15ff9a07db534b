#pragma once

#include <QtWidgets/QWidget>

#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// A round avatar: the image at the address (made absolute against the service's web address),
// else the first grapheme of the trimmed name, or "?" for an empty name. A failed image load
// falls back to the initial.
class MirtAvatar : public QWidget {
    Q_OBJECT
public:
    MirtAvatar(QString name, std::optional<QString> imageUrl, int radius, QWidget* parent = nullptr);
    ~MirtAvatar() override;

    QString initial() const;
    bool hasImage() const { return !_image.isNull(); }
    QSize sizeHint() const override { return {2 * _radius, 2 * _radius}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _name;
    int _radius;
    QPixmap _image;
    QNetworkAccessManager* _network = nullptr;
};
