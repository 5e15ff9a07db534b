#pragma once

#include "features/chat/views/mirt_chat_ui_services.h"
#include "foundation/async/completer.h"

#include <QtGui/QPainter>

#include <QtCore/QHash>

inline MirtStickerRef fakeStickerRef(const QString& id, int width, int height, const QString& url) {
    MirtStickerRef s;
    s.id = id;
    s.packId = QStringLiteral("cats");
    s.url = url;
    s.width = width;
    s.height = height;
    return s;
}

// Pictures drawn on the spot: a round face in a colour picked from the address. Addresses that
// contain "broken" fail; addresses that contain "slow" never arrive.
class FakeImageFactory final : public MirtImageFactory {
public:
    QCoro::Task<QImage> load(QUrl url, QString cacheKey) override {
        requests.append(cacheKey);
        if (url.toString().contains(u"broken")) throw MirtError(QStringLiteral("無法載入"));
        if (url.toString().contains(u"slow")) {
            auto never = std::make_shared<Completer<void>>();
            _held.append(never);
            auto waiting = never->future();
            co_await waiting;
        }
        co_return draw(url);
    }
    std::optional<QImage> cached(const QUrl&, const QString&) const override { return std::nullopt; }

    static QImage draw(const QUrl& url) {
        static const QColor kColors[] = {QColor(0xFFB74D), QColor(0x81C784), QColor(0x64B5F6), QColor(0xF06292),
                                         QColor(0xBA68C8), QColor(0x4DD0E1)};
        const QColor base = kColors[qHash(url.path()) % 6];
        QImage image(128, 128, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(base.darker(140), 5));
        p.setBrush(base);
        p.drawEllipse(QRectF(8, 8, 112, 112));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x263238));
        p.drawEllipse(QRectF(40, 46, 12, 16));
        p.drawEllipse(QRectF(76, 46, 12, 16));
        p.setBrush(QColor(0xFF8A80));
        p.drawEllipse(QRectF(28, 70, 14, 9));
        p.drawEllipse(QRectF(86, 70, 14, 9));
        p.setPen(QPen(QColor(0x263238), 5, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(44, 58, 40, 30), 200 * 16, 140 * 16);
        return image;
    }

    ~FakeImageFactory() override {
        for (const auto& held : _held) held->completeError(std::make_exception_ptr(MirtError(QStringLiteral("gone"))));
    }

    QStringList requests;

private:
    QList<std::shared_ptr<Completer<void>>> _held;
};
