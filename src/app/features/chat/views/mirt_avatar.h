#pragma once

#include <QtWidgets/QWidget>

#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// A round avatar: the image at the address (made absolute against the service's web address),
// else the first grapheme of the trimmed name, or "?" for an empty name. A failed image load
// falls back to the initial and is never tried again by this avatar; an address whose server
// answered with a failure is not fetched again by any avatar of the process.
class MirtAvatar : public QWidget {
    Q_OBJECT
public:
    MirtAvatar(QString name, std::optional<QString> imageUrl, int radius, QWidget* parent = nullptr);
    ~MirtAvatar() override;

    QString initial() const;
    bool hasImage() const { return !_image.isNull(); }
    // The address whose image failed, or empty.
    const QString& failedUrl() const { return _failedUrl; }
    QSize sizeHint() const override { return {2 * _radius, 2 * _radius}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void onLoaded(QNetworkReply* reply);

    QString _name;
    int _radius;
    QPixmap _image;
    QString _failedUrl;
    QNetworkAccessManager* _network = nullptr;
};
