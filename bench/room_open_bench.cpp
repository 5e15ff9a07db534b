// Opening a room at its first unread message from the local cache: a fresh container, signed in
// (its account answered on loopback, every other request left open, no socket) over a database
// holding one room of 10,000 messages with the newest 5 unread, builds the conversation pane and
// shows it; the clock stops when the first frame that painted the pane's timeline with the first
// unread message's row laid out is flushed (work the same pass of the loop does after it is not
// counted). Sign-in is done before the clock starts, so the time is the opening
// alone. Beside it, the bare cost in the same run: the same SQLite page read (the newest 50 from
// their floor) and 50 message bubbles laid out in a column of the pane's size until its first
// paint. Both in the app's look (its fonts and palette). Each run's first
// sample is a warm-up; p50/p99 of both and their ratio are printed last (offscreen platform).

#include "bench_frame.h"
#include "bench_session.h"
#include "core/config/theme/app_theme.h"
#include "core/widgets/lists/timeline_view.h"
#include "features/chat/views/message/message_bubble.h"
#include "features/chats/conversation/conversation_pane.h"

#include <QtCore/QDateTime>
#include <QtCore/QElapsedTimer>
#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QWidget>

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kOpenMe = 1;
constexpr qint64 kOpenRoom = 100;
constexpr int kOpenMessages = 10'000;
constexpr int kOpenUnread = 5;
constexpr int kOpenPage = 50;
constexpr int kOpenSamples = 31;  // the first is a warm-up
constexpr int kOpenWidth = 800;
constexpr int kOpenHeight = 720;

std::map<std::string, std::vector<double>> g_openSamples;
constexpr const char* kBarePage = "bare page read + 50 bubbles laid out";

const QString kOpenTexts[] = {
    u"好"_s,
    u"Can someone bring the spare leashes?"_s,
    u"明天早上九點在收容所集合，記得帶手套和外出籠。"_s,
    u"我剛剛把這週的排班表更新了，請大家確認自己的時段；如果有衝突請在週五前告訴我，"
    u"我會再調整。另外，新來的志工需要有人帶，有空的請舉手。"_s,
    u"照片在這裡 https://example.com/album/2026-03 大家可以下載"_s,
    u"OK, see you there 👍"_s,
};

QString openMessageId(int i) { return QString::number(2'000'000 + i); }

// One room of kOpenMessages messages, the newest kOpenUnread of them unread and from others.
void fillOpenCache(const QString& dir) {
    auto db = MirtDatabase::forUser(kOpenMe, dir);
    const QDateTime start = QDateTime::fromString(u"2026-03-01T08:00:00.000Z"_s, Qt::ISODateWithMs);
    QList<MirtMessageView> messages;
    for (int i = 0; i < kOpenMessages; ++i) {
        MirtMessageView m;
        m.id = openMessageId(i);
        m.roomId = kOpenRoom;
        const bool mine = i % 5 == 0 && i < kOpenMessages - 10;
        m.senderId = mine ? kOpenMe : 10 + i % 3;
        m.senderName = mine ? u"林小美"_s : u"志工 %1"_s.arg(i % 3);
        m.text = kOpenTexts[i % 6];
        m.createdAt = start.addSecs(qint64(i) * 90).toString(Qt::ISODateWithMs);
        messages.append(m);
    }
    MirtRoomView room;
    room.id = kOpenRoom;
    room.type = MirtRoomType::group;
    room.name = u"收容所志工"_s;
    room.memberCount = 12;
    room.lastMessage = messages.last();
    room.lastMessageAt = messages.last().createdAt;
    room.unread = kOpenUnread;
    room.lastReadId = openMessageId(kOpenMessages - kOpenUnread - 1);
    room.hidden = false;
    benchWait(db.upsertRoom(room));
    for (qsizetype at = 0; at < messages.size(); at += 1000) benchWait(db.upsertMessages(messages.mid(at, 1000), kOpenMe));
    benchWait(db.close());
    benchWait(MirtDatabase::waitAllClosing());
}

struct OpenCache {
    OpenCache() { fillOpenCache(dir.path()); }
    QTemporaryDir dir;
};

OpenCache& openCache() {
    static OpenCache cache;
    return cache;
}

void BM_OpenRoomAtFirstUnread(benchmark::State& state) {
    const QString dir = openCache().dir.path();
    BenchQuietBackEnd backEnd(kOpenMe);
    const QString firstUnread = openMessageId(kOpenMessages - kOpenUnread);
    auto& samples = g_openSamples["open room to first unread row painted"];
    bool warm = false;
    for (auto _ : state) {
        auto container = benchContainer(backEnd.url(), u"tok"_s, dir, false);
        // Signed in and the repository's database open: the room is listed from the cache.
        auto rooms = container->listen(mirtRoomsProvider, [](const auto&, const auto&) {});
        benchSpinUntil([&] {
            return !container->read(mirtRoomsProvider).valueOrNull().value_or(QList<MirtRoomView>{}).isEmpty();
        });

        QElapsedTimer timer;
        timer.start();
        auto page = std::make_unique<QWidget>();
        page->resize(kOpenWidth, kOpenHeight);
        auto* pane = new ConversationPane(*container, kOpenRoom, false, std::nullopt, std::nullopt, page.get());
        pane->resize(page->size());
        auto* list = pane->messageList();
        ReadyPaint watch([list, firstUnread] { return list->rowWidget(firstUnread) != nullptr; });
        list->viewport()->installEventFilter(&watch);
        page->winId();
        FrameEnd frame(*page, timer, watch);
        page->show();
        benchSpinUntil([&] { return frame.nsecs.has_value(); });
        const double seconds = double(*frame.nsecs) / 1e9;
        state.SetIterationTime(seconds);
        if (warm) samples.push_back(seconds * 1e3);
        warm = true;

        list->viewport()->removeEventFilter(&watch);
        page.reset();
        rooms.cancel();
        benchDispose(container);
    }
}
BENCHMARK(BM_OpenRoomAtFirstUnread)->UseManualTime()->Iterations(kOpenSamples)->Unit(benchmark::kMillisecond);

// The first value of the room's watched page from its floor, as the timeline reads it.
QCoro::Task<QList<MirtMessageView>> readOpenPage(MirtDatabase db) {
    const auto floor = co_await db.latestFloorId(kOpenRoom);
    std::optional<QList<MirtMessageView>> page;
    auto sub = db.watchMessagesFrom(kOpenRoom, floor).listen([&page](const QList<MirtMessageView>& list) {
        if (!page) page = list;
    });
    while (!page) co_await MirtClock::system().sleep(0);
    sub.cancel();
    co_return std::move(*page);
}

void BM_BarePageAndBubbles(benchmark::State& state) {
    auto db = MirtDatabase::forUser(kOpenMe, openCache().dir.path());
    benchWait(db.roomById(kOpenRoom));  // the file open, as the repository has it
    MirtClock& clock = MirtClock::system();
    auto& samples = g_openSamples[kBarePage];
    bool warm = false;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const auto messages = benchWait(readOpenPage(db));
        auto window = std::make_unique<QWidget>();
        window->resize(kOpenWidth, kOpenHeight);
        auto* column = new QWidget(window.get());
        auto* layout = new QVBoxLayout(column);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        std::optional<qint64> lastSender;
        for (const auto& m : messages.mid(messages.size() - kOpenPage)) {
            MirtBubbleParams p;
            p.message = ChatMessage::fromServer(m);
            p.mine = m.senderId == kOpenMe;
            p.myUserId = kOpenMe;
            p.groupStart = lastSender != m.senderId;
            p.showName = p.groupStart && !p.mine;
            lastSender = m.senderId;
            layout->addWidget(new MessageBubble(std::move(p), clock, column));
        }
        // The newest on the bottom edge, as the timeline shows them.
        const int height = layout->totalHeightForWidth(kOpenWidth);
        column->setGeometry(0, kOpenHeight - height, kOpenWidth, height);
        ReadyPaint watch([] { return true; });
        window->installEventFilter(&watch);
        window->winId();
        FrameEnd frame(*window, timer, watch);
        window->show();
        benchSpinUntil([&] { return frame.nsecs.has_value(); });
        const double seconds = double(*frame.nsecs) / 1e9;
        state.SetIterationTime(seconds);
        if (warm) samples.push_back(seconds * 1e3);
        warm = true;
        window->removeEventFilter(&watch);
        window.reset();
        QCoreApplication::processEvents();
    }
    benchWait(db.close());
    benchWait(MirtDatabase::waitAllClosing());
}
BENCHMARK(BM_BarePageAndBubbles)->UseManualTime()->Iterations(kOpenSamples)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // In the app's look, as its root view gives every view: its fonts and palette.
    AppTheme::installFonts();
    QApplication::setPalette(AppTheme::light().palette());
    benchmark::Initialize(&argc, argv);
    BenchRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchPrintPercentiles(g_openSamples, kBarePage, "ms", "bare page and bubbles");
    benchmark::Shutdown();
    return 0;
}
