// The room information screen's media section from the local cache: a fresh container, signed
// in (its account answered on loopback, every other request left open, no socket) over a
// database holding one room of 1,000 messages, 300 of them pictures, builds the media section
// and shows it; the clock stops when the first frame that painted the album with all of its 30
// thumbnails is flushed. The thumbnails come from the disk cache of an earlier visit (the
// picture addresses lead nowhere, so a miss would never finish), decoded afresh each time.
// Beside it, the bare cost in the same run: the same 1,000 rows read from SQLite on its C
// interface. Each run's first sample is a warm-up; p50/p99 of both and their ratio are printed
// last (offscreen platform).

#include "bench_frame.h"
#include "bench_session.h"
#include "core/config/theme/app_theme.h"
#include "core/widgets/images/image_cache.h"
#include "core/widgets/images/media_fetcher.h"
#include "features/room_info/room_info_media.h"

#include <QtCore/QBuffer>
#include <QtCore/QDateTime>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <map>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kMediaMe = 1;
constexpr qint64 kMediaRoom = 300;
constexpr int kMediaMessages = 1000;
constexpr int kMediaPictures = 300;
constexpr int kMediaSamples = 31;  // the first is a warm-up
constexpr int kMediaWidth = 360;   // the side panel
constexpr int kMediaHeight = 900;

std::map<std::string, std::vector<double>> g_mediaSamples;
constexpr const char* kMediaOpen = "media section to album painted";
constexpr const char* kMediaBare = "bare SQLite read of the 1,000 rows";

QString mediaThumbUrl(int picture) {
    // Port 9 (discard) on loopback: nothing answers, so only the disk cache can serve it.
    return u"http://127.0.0.1:9/t/%1.jpg?exp=1&sig=x"_s.arg(picture);
}

QByteArray mediaThumbnail(int picture) {
    QImage image(256, 256, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(image.rect(), QColor::fromHsv((picture * 37) % 360, 120, 220));
    p.setBrush(QColor::fromHsv((picture * 37 + 180) % 360, 160, 160));
    p.drawEllipse(QPoint(128, 128), 40 + picture % 60, 40 + picture % 60);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

struct MediaCache {
    MediaCache() {
        auto db = MirtDatabase::forUser(kMediaMe, dir.path());
        const QDateTime start = QDateTime::fromString(u"2026-03-01T08:00:00.000Z"_s, Qt::ISODateWithMs);
        QList<MirtMessageView> messages;
        int picture = 0;
        MirtImageDiskCache disk(albumDir(), 256LL * 1024 * 1024);
        for (int i = 0; i < kMediaMessages; ++i) {
            MirtMessageView m;
            m.id = QString::number(3'000'000 + i);
            m.roomId = kMediaRoom;
            m.senderId = 10 + i % 4;
            m.senderName = u"志工 %1"_s.arg(i % 4);
            m.createdAt = start.addSecs(qint64(i) * 120).toString(Qt::ISODateWithMs);
            // Every tenth message of the last 1,000 is a file, 300 are pictures, the rest text.
            if (i % 10 == 3 && picture < kMediaPictures) {
                m.kind = MirtMessageKind::file;
                MirtFileRef f;
                f.id = u"doc%1"_s.arg(i);
                f.kind = MirtFileKind::file;
                f.name = u"週報_%1.pdf"_s.arg(i);
                f.mime = u"application/pdf"_s;
                f.size = 120'000 + i;
                f.url = u"http://127.0.0.1:9/f/doc%1"_s.arg(i);
                m.files.append(f);
            } else if (i % 10 < 3 && picture < kMediaPictures) {
                m.kind = MirtMessageKind::image;
                MirtFileRef f;
                f.id = u"pic%1"_s.arg(picture);
                f.kind = MirtFileKind::image;
                f.name = u"IMG_%1.jpg"_s.arg(picture);
                f.mime = u"image/jpeg"_s;
                f.size = 2'400'000;
                f.width = 4032;
                f.height = 3024;
                f.url = u"http://127.0.0.1:9/f/pic%1"_s.arg(picture);
                f.thumbUrl = mediaThumbUrl(picture);
                m.files.append(f);
                disk.write(mirtImageCacheKey(QUrl(*f.thumbUrl)), mediaThumbnail(picture));
                ++picture;
            } else {
                m.text = u"明天早上九點在收容所集合，記得帶手套和外出籠。"_s;
            }
            messages.append(m);
        }
        pictures = picture;
        MirtRoomView room;
        room.id = kMediaRoom;
        room.type = MirtRoomType::group;
        room.name = u"收容所志工"_s;
        room.memberCount = 12;
        room.lastMessage = messages.last();
        room.lastMessageAt = messages.last().createdAt;
        room.hidden = false;
        benchWait(db.upsertRoom(room));
        benchWait(db.upsertMessages(messages, kMediaMe));
        benchWait(db.close());
        benchWait(MirtDatabase::waitAllClosing());
    }
    QString albumDir() const { return dir.path() + u"/album"_s; }
    QTemporaryDir dir;
    int pictures = 0;
};

MediaCache& mediaCache() {
    static MediaCache cache;
    return cache;
}

struct MediaLoading {
    explicit MediaLoading(std::shared_ptr<MirtImageDiskCache> disk) : loader(fetcher, std::move(disk)) {}
    MirtMediaFetcher fetcher{MirtClock::system()};
    MirtImageLoader loader;
};

void BM_RoomMediaAlbum(benchmark::State& state) {
    auto& cache = mediaCache();
    if (cache.pictures != kMediaPictures) {
        state.SkipWithError("the cache does not hold 300 pictures");
        return;
    }
    BenchQuietBackEnd backEnd(kMediaMe);
    auto& samples = g_mediaSamples[kMediaOpen];
    bool warm = false;
    for (auto _ : state) {
        // The app's album loader over the same disk folder, its memory empty: an earlier visit
        // left the bytes on disk, none decoded.
        auto loading = std::make_shared<MediaLoading>(
            std::make_shared<MirtImageDiskCache>(cache.albumDir(), 256LL * 1024 * 1024));
        auto overrides = benchOverrides(backEnd.url(), u"tok"_s, cache.dir.path(), false);
        overrides.push_back(
            roomAlbumLoaderProvider.overrideWithValue(std::shared_ptr<MirtImageLoader>(loading, &loading->loader)));
        auto container = std::make_unique<ProviderContainer>(std::move(overrides));
        container->notifier(authProvider);
        auto rooms = container->listen(mirtRoomsProvider, [](const auto&, const auto&) {});
        benchSpinUntil([&] {
            return !container->read(mirtRoomsProvider).valueOrNull().value_or(QList<MirtRoomView>{}).isEmpty();
        });
        QElapsedTimer timer;
        timer.start();
        auto page = std::make_unique<QWidget>();
        page->resize(kMediaWidth, kMediaHeight);
        auto* section = new RoomMediaSection(*container, kMediaRoom, nullptr, page.get());
        section->setGeometry(0, 0, kMediaWidth, kMediaHeight);
        ReadyPaint watch([section] {
            const auto tiles = section->findChildren<RoomAlbumTile*>();
            if (tiles.size() != 30) return false;
            for (auto* tile : tiles) {
                if (tile->picture() != RoomAlbumTile::Picture::ready) return false;
            }
            return true;
        });
        page->installEventFilter(&watch);
        page->winId();
        FrameEnd frame(*page, timer, watch);
        page->show();
        benchSpinUntil([&] { return frame.nsecs.has_value(); });
        const double seconds = double(*frame.nsecs) / 1e9;
        state.SetIterationTime(seconds);
        if (warm) samples.push_back(seconds * 1e3);
        warm = true;

        page->removeEventFilter(&watch);
        page.reset();
        rooms.cancel();
        benchDispose(container);
    }
}
BENCHMARK(BM_RoomMediaAlbum)->UseManualTime()->Iterations(kMediaSamples)->Unit(benchmark::kMillisecond);

void BM_BareRowsRead(benchmark::State& state) {
    const QByteArray path = (mediaCache().dir.path() + u"/velkin_u%1.sqlite"_s.arg(kMediaMe)).toUtf8();
    auto& samples = g_mediaSamples[kMediaBare];
    bool warm = false;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, "SELECT json FROM messages WHERE room_id = ? ORDER BY seq DESC LIMIT 1000", -1, &stmt,
                           nullptr);
        sqlite3_bind_int64(stmt, 1, kMediaRoom);
        std::vector<QByteArray> rows;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            rows.emplace_back(static_cast<const char*>(sqlite3_column_blob(stmt, 0)), sqlite3_column_bytes(stmt, 0));
        }
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        if (rows.size() != size_t(kMediaMessages)) {
            state.SkipWithError("the room does not hold 1,000 rows");
            return;
        }
        state.SetIterationTime(seconds);
        if (warm) samples.push_back(seconds * 1e3);
        warm = true;
    }
}
BENCHMARK(BM_BareRowsRead)->UseManualTime()->Iterations(kMediaSamples)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    AppTheme::installFonts();
    QApplication::setPalette(AppTheme::light().palette());
    benchmark::Initialize(&argc, argv);
    BenchRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchPrintPercentiles(g_mediaSamples, kMediaBare, "ms", "bare row read");
    benchmark::Shutdown();
    return 0;
}
