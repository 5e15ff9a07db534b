// Resident memory of a client that has opened many rooms: a container signed in (its account
// answered on loopback, every other request left open, no socket) over a cache of 1,000 rooms
// and 50,000 messages opens 50 rooms one after another, each conversation pane built, shown and
// painted with its newest message's row, then closed for the next. RSS (VmRSS of
// /proc/self/status) is read with the 50th pane shown; the baseline is the RSS of the same
// process before the container is made. The cache is written by a child run of this program
// (--fill-cache=DIR), so that writing it leaves nothing in this process's memory.

#include "bench_session.h"
#include "core/widgets/lists/timeline_view.h"
#include "features/chats/conversation/conversation_pane.h"

#include <QtCore/QDateTime>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kMemMe = 1;
constexpr int kMemRooms = 1000;
constexpr int kMemPerRoom = 50;
constexpr int kMemOpened = 50;
constexpr qint64 kMemFirstRoom = 100;
const char kFillArg[] = "--fill-cache=";

QString memMessageId(int room, int i) { return QString::number(3'000'000 + room * kMemPerRoom + i); }

const QString kMemTexts[] = {
    u"收到"_s,
    u"Can someone bring the spare leashes?"_s,
    u"明天早上九點在收容所集合，記得帶手套和外出籠。"_s,
    u"我剛剛把這週的排班表更新了，請大家確認自己的時段；如果有衝突請在週五前告訴我，我會再調整。"_s,
    u"照片在這裡 https://example.com/album/2026-03 大家可以下載"_s,
};

void fillMemCache(const QString& dir) {
    auto db = MirtDatabase::forUser(kMemMe, dir);
    const QDateTime start = QDateTime::fromString(u"2026-03-01T08:00:00.000Z"_s, Qt::ISODateWithMs);
    for (int r = 0; r < kMemRooms; ++r) {
        QList<MirtMessageView> messages;
        for (int i = 0; i < kMemPerRoom; ++i) {
            MirtMessageView m;
            m.id = memMessageId(r, i);
            m.roomId = kMemFirstRoom + r;
            m.senderId = i % 4 ? 10 + i % 3 : kMemMe;
            m.senderName = i % 4 ? u"志工 %1"_s.arg(i % 3) : u"林小美"_s;
            m.text = kMemTexts[(r + i) % 5];
            m.createdAt = start.addSecs(qint64(r) * 60 + qint64(i) * 600).toString(Qt::ISODateWithMs);
            messages.append(m);
        }
        MirtRoomView room;
        room.id = kMemFirstRoom + r;
        room.type = r % 3 ? MirtRoomType::group : MirtRoomType::direct;
        room.name = u"志工小組 %1"_s.arg(r);
        room.memberCount = r % 3 ? 12 : 2;
        room.lastMessage = messages.last();
        room.lastMessageAt = messages.last().createdAt;
        room.unread = 0;
        room.lastReadId = messages.last().id;
        room.hidden = false;
        benchWait(db.upsertRoom(room));
        benchWait(db.upsertMessages(messages, kMemMe));
    }
    benchWait(db.close());
    benchWait(MirtDatabase::waitAllClosing());
}

// Notes the first paint of the list's viewport once the row of key is laid out.
class RowPaint final : public QObject {
public:
    RowPaint(MirtTimelineView* list, QString key) : _list(list), _key(std::move(key)) {}
    bool painted = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && _list->rowWidget(_key)) painted = true;
        return false;
    }

private:
    MirtTimelineView* _list;
    QString _key;
};

QString g_memCacheDir;

void BM_RssAfterOpeningRooms(benchmark::State& state) {
    for (auto _ : state) {
        const double baseline = double(benchStatusKb("VmRSS")) / 1024;
        BenchQuietBackEnd backEnd(kMemMe);
        auto container = benchContainer(backEnd.url(), u"tok"_s, g_memCacheDir, false);
        auto rooms = container->listen(mirtRoomsProvider, [](const auto&, const auto&) {});
        benchSpinUntil([&] {
            return container->read(mirtRoomsProvider).valueOrNull().value_or(QList<MirtRoomView>{}).size() ==
                   kMemRooms;
        });
        const double signedIn = double(benchStatusKb("VmRSS")) / 1024;

        std::unique_ptr<QWidget> page;
        for (int r = 0; r < kMemOpened; ++r) {
            page.reset();
            QCoreApplication::processEvents();
            page = std::make_unique<QWidget>();
            page->resize(800, 720);
            const qint64 roomId = kMemFirstRoom + r * (kMemRooms / kMemOpened);
            auto* pane = new ConversationPane(*container, roomId, false, std::nullopt, std::nullopt, page.get());
            pane->resize(page->size());
            RowPaint watch(pane->messageList(), memMessageId(int(roomId - kMemFirstRoom), kMemPerRoom - 1));
            pane->messageList()->viewport()->installEventFilter(&watch);
            page->show();
            benchSpinUntil([&] { return watch.painted; });
            pane->messageList()->viewport()->removeEventFilter(&watch);
        }
        const double opened = double(benchStatusKb("VmRSS")) / 1024;
        const double peak = double(benchStatusKb("VmHWM")) / 1024;
        state.counters["baseline_MB"] = baseline;
        state.counters["signed_in_MB"] = signedIn;
        state.counters["after_50_rooms_MB"] = opened;
        state.counters["peak_MB"] = peak;
        std::printf("RSS before the container (baseline) %8.1f MB\n", baseline);
        std::printf("RSS signed in, 1,000 rooms listed    %8.1f MB  (+%.1f MB)\n", signedIn, signedIn - baseline);
        std::printf("RSS after opening 50 rooms           %8.1f MB  (+%.1f MB; goal under 150 MB)\n", opened,
                    opened - baseline);
        std::printf("peak RSS                             %8.1f MB\n", peak);

        page.reset();
        rooms.cancel();
        benchDispose(container);
    }
}
BENCHMARK(BM_RssAfterOpeningRooms)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kFillArg, sizeof kFillArg - 1) == 0) {
            fillMemCache(QString::fromLocal8Bit(argv[i] + sizeof kFillArg - 1));
            return 0;
        }
    }
    QTemporaryDir dir;
    g_memCacheDir = dir.path();
    if (QProcess::execute(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kFillArg) + dir.path()}) != 0) {
        std::fprintf(stderr, "filling the cache failed\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
