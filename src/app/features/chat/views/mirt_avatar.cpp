#include "features/chat/views/mirt_avatar.h"

#include "core/utils/error_reporter.h"
#include "core/utils/image_load_error.h"
#include "features/chat/models/mirt_file_url.h"
#include "foundation/async/spawn.h"
#include "foundation/text/text.h"

#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <QtCore/QTextBoundaryFinder>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>

using namespace Qt::StringLiterals;

namespace {

// Addresses whose server answered with a failure (a status or bytes that are not an image).
// Kept for the process, so that views rebuilt again and again ask only once; a connection that
// failed is not kept here, so that a later avatar tries again once the network is back.
class FailedAddresses {
public:
    bool contains(const QString& url) const { return _set.contains(url); }
    void add(const QString& url) {
        if (_set.contains(url)) return;
        if (_order.size() >= kMax) _set.remove(_order.takeFirst());
        _order.append(url);
        _set.insert(url);
    }

private:
    static constexpr qsizetype kMax = 512;
    QSet<QString> _set;
    QStringList _order;
};

FailedAddresses& failedAddresses() {
    static FailedAddresses addresses;
    return addresses;
}

}  // namespace

MirtAvatar::MirtAvatar(QString name, std::optional<QString> imageUrl, int radius, QWidget* parent)
    : QWidget(parent), _name(std::move(name)), _radius(radius) {
    setFixedSize(2 * radius, 2 * radius);
    if (!imageUrl || imageUrl->trimmed().isEmpty()) return;
    const QUrl url(mirtAbsoluteUrlOrEmpty(*imageUrl));
    if (!url.isValid() || (url.scheme() != u"http" && url.scheme() != u"https")) return;
    const QString address = url.toString(QUrl::FullyEncoded);
    if (failedAddresses().contains(address)) {
        _failedUrl = address;
        return;
    }
    _network = new QNetworkAccessManager(this);
    QNetworkReply* reply = _network->get(QNetworkRequest(url));
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onLoaded(reply); });
}

void MirtAvatar::onLoaded(QNetworkReply* reply) {
    reply->deleteLater();
    const QUrl url = reply->request().url();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QPixmap image;
    if (reply->error() == QNetworkReply::NoError && image.loadFromData(reply->readAll())) {
        _image = image;
        update();
        return;
    }
    _failedUrl = url.toString(QUrl::FullyEncoded);
    QString failure;
    if (status > 0) {
        failedAddresses().add(_failedUrl);
        failure = status >= 200 && status <= 299
                      ? u"not an image, "_s + ErrorReporter::addressForLog(url)
                      : MirtImageLoadError(status, url).message();
    } else {
        // The network layer's own text names the whole address: only its code is kept.
        failure = u"network error "_s + QString::number(int(reply->error())) + u", "_s +
                  ErrorReporter::addressForLog(url);
    }
    mirtSpawn(ErrorReporter::log(u"[Image] 圖片載入失敗："_s + failure));
}

MirtAvatar::~MirtAvatar() = default;

QString MirtAvatar::initial() const {
    // Controls and direction marks are not a character anyone can read.
    const QString trimmed = mirtCleanDisplayText(QStringView(_name).trimmed(), 64).trimmed();
    if (trimmed.isEmpty()) return u"?"_s;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, trimmed);
    const qsizetype end = finder.toNextBoundary();
    return trimmed.left(end > 0 ? end : 1);
}

void MirtAvatar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath circle;
    circle.addEllipse(rect());
    p.setClipPath(circle);
    if (!_image.isNull()) {
        p.drawPixmap(rect(), _image.scaled(size(), Qt::KeepAspectRatioByExpanding,
                                           Qt::SmoothTransformation));
        return;
    }
    p.fillRect(rect(), palette().color(QPalette::Highlight));
    QFont f = font();
    f.setPixelSize(std::max(10, _radius * 4 / 5));
    p.setFont(f);
    p.setPen(palette().color(QPalette::HighlightedText));
    p.drawText(rect(), Qt::AlignCenter, initial());
}
