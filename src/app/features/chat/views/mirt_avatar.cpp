#include "features/chat/views/mirt_avatar.h"

#include "core/utils/error_reporter.h"
#include "features/chat/models/mirt_file_url.h"
#include "foundation/async/spawn.h"

#include <QtCore/QTextBoundaryFinder>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>

using namespace Qt::StringLiterals;

MirtAvatar::MirtAvatar(QString name, std::optional<QString> imageUrl, int radius, QWidget* parent)
    : QWidget(parent), _name(std::move(name)), _radius(radius) {
    setFixedSize(2 * radius, 2 * radius);
    if (!imageUrl || imageUrl->trimmed().isEmpty()) return;
    const QUrl url(mirtAbsoluteUrlOrEmpty(*imageUrl));
    if (!url.isValid() || (url.scheme() != u"http" && url.scheme() != u"https")) return;
    _network = new QNetworkAccessManager(this);
    QNetworkReply* reply = _network->get(QNetworkRequest(url));
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        QPixmap image;
        if (reply->error() == QNetworkReply::NoError && image.loadFromData(reply->readAll())) {
            _image = image;
            update();
        } else {
            mirtSpawn(ErrorReporter::log(u"[Image] 圖片載入失敗："_s +
                                         ErrorReporter::scrub(reply->url().toString())));
        }
    });
}

MirtAvatar::~MirtAvatar() = default;

QString MirtAvatar::initial() const {
    const QString trimmed = _name.trimmed();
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
