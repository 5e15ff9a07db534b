// Cold start of the chat list from the local cache: a fresh container signs in (its account
// answered on loopback), its repository opens a database holding 500 rooms and 50,000 messages,
// and the chat list pane is built and shown; the clock stops once the painted room list has
// painted its rows. Every other request stays unanswered and the socket never connects, so the
// rows come from the cache alone. Beside it, the bare cost: a plain top-level window of the same
// size shown until its first paint. Each run's first sample is a warm-up (the process's first
// window loads fonts and styles). p50 and p99 of each are printed last (offscreen platform).

#include "bench_ratio.h"
#include "core/network/api_providers.h"
#include "core/network/create_api_client.h"
#include "core/providers/app_providers.h"
#include "core/storage/token_storage.h"
#include "core/storage/token_storage_provider.h"
#include "core/widgets/keyed_list_view.h"
#include "features/auth/providers/auth_provider.h"
#include "features/chat/data/chat_repository_providers.h"
#include "features/chat/data/local/mirt_database.h"
#include "features/chat/data/local/mirt_database_opener.h"
#include "features/chats/chat_list_pane.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/state/provider_container.h"
#include "platform/preferences/preferences_store.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtHttpServer/QAbstractHttpServer>
#include <QtHttpServer/QHttpServerRequest>
#include <QtHttpServer/QHttpServerResponder>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int kRooms = 500;
constexpr int kPerRoom = 100;
constexpr qint64 kMe = 1;
constexpr int kSamples = 31;  // the first is a warm-up
constexpr int kWidth = 400;
constexpr int kHeight = 720;

std::map<std::string, std::vector<double>> g_coldSamples;
std::map<std::string, std::vector<double>> g_coldPhases;  // milliseconds from the start
constexpr const char* kBareWindow = "bare window first paint";  // milliseconds, by benchmark name

template <class Pred>
void spinUntilTrue(Pred pred) {
    while (!pred()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Answers the account request and nothing else: the room list, the ticket and every other
// request stay open, as a back end that has gone quiet would leave them.
class QuietBackEnd final : public QAbstractHttpServer {
public:
    QuietBackEnd() { port = listen(QHostAddress::LocalHost, 0); }
    QUrl url() const { return QUrl(u"http://127.0.0.1:%1"_s.arg(port)); }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
        if (request.url().path() != u"/api/mirt/me"_s) return true;
        const QJsonObject user{{u"id"_s, kMe}, {u"name"_s, u"林小美"_s}, {u"email"_s, u"mei@example.com"_s}};
        const QJsonObject data{{u"user"_s, user}, {u"access"_s, u"staff"_s}};
        makeResponder(request, socket).write(QJsonDocument(QJsonObject{{u"data"_s, data}}));
        return true;
    }
    void missingHandler(const QHttpServerRequest&, QTcpSocket*) override {}

private:
    quint16 port = 0;
};

struct FixedToken final : TokenStorage {
    QCoro::Task<std::optional<QString>> getToken() override { co_return std::optional<QString>(u"tok"_s); }
    QCoro::Task<void> saveToken(QString) override { co_return; }
    QCoro::Task<void> deleteToken() override { co_return; }
    QCoro::Task<void> clearAll() override { co_return; }
};

// Notes the first paint of its target's viewport that shows at least rows rows.
class PaintWatch final : public QObject {
public:
    PaintWatch(QAbstractItemView* view, int rows) : _view(view), _rows(rows) {}
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched == _view->viewport() && _view->model() &&
            _view->model()->rowCount() >= _rows)
            painted = true;
        return false;
    }

private:
    QAbstractItemView* _view;
    int _rows;
};

QString stamp(int minutes) {
    return u"2026-03-01T%1:%2:00.000Z"_s.arg(minutes / 60 % 24, 2, 10, QChar(u'0'))
        .arg(minutes % 60, 2, 10, QChar(u'0'));
}

// 500 rooms of 100 messages each, through the repository's own storage.
void fillCache(const QString& dir) {
    auto db = MirtDatabase::forUser(kMe, dir);
    qint64 nextId = 1000000;
    for (int r = 0; r < kRooms; ++r) {
        const qint64 roomId = 100 + r;
        QList<MirtMessageView> messages;
        for (int i = 0; i < kPerRoom; ++i) {
            MirtMessageView m;
            m.id = QString::number(nextId++);
            m.roomId = roomId;
            m.senderId = i % 4 ? 10 + i % 3 : kMe;
            m.senderName = i % 4 ? u"Member %1"_s.arg(i % 3) : u"林小美"_s;
            m.text = i % 2 ? u"明天早上九點在收容所集合，記得帶手套和外出籠。"_s
                           : u"Can someone bring the spare leashes?"_s;
            m.createdAt = stamp(r + i);
            messages.append(m);
        }
        MirtRoomView room;
        room.id = roomId;
        room.type = r % 3 ? MirtRoomType::group : MirtRoomType::direct;
        room.name = u"志工小組 %1"_s.arg(r);
        room.memberCount = r % 3 ? 12 : 2;
        room.lastMessage = messages.last();
        room.lastMessageAt = messages.last().createdAt;
        room.unread = r % 7;
        room.lastReadId = messages[kPerRoom - 1 - r % 7].id;
        if (r % 50 == 0) room.pinnedAt = stamp(r);
        room.hidden = false;
        benchWait(db.upsertRoom(room));
        benchWait(db.upsertMessages(messages, kMe));
    }
    benchWait(db.close());
    benchWait(MirtDatabase::waitAllClosing());
}

void BM_ColdStartChatList(benchmark::State& state) {
    QTemporaryDir dir;
    fillCache(dir.path());
    QuietBackEnd backEnd;
    const QUrl base = backEnd.url();
    auto& samples = g_coldSamples["cold start to painted room list"];
    bool warm = false;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        auto tokens = std::make_shared<FixedToken>();
        std::vector<ProviderOverride> overrides;
        overrides.push_back(tokenStorageProvider.overrideWithValue(std::shared_ptr<TokenStorage>(tokens)));
        overrides.push_back(preferencesStoreProvider.overrideWithValue(
            std::shared_ptr<PreferencesStore>(std::make_shared<InMemoryPreferencesStore>())));
        overrides.push_back(mirtAuthSessionEventsOverride());
        overrides.push_back(apiClientProvider.overrideWith([base, tokens](Ref ref) {
            ApiClientSettings s;
            s.baseUrl = base;
            s.connectTimeoutMs = s.sendTimeoutMs = s.receiveTimeoutMs = s.deadlineMs = 0;
            return mirtCreateApiClient(s, tokens, mirtSessionEventsOf(ref.container().handle()),
                                       MirtClock::system(), ref.disposeToken());
        }));
        overrides.push_back(mirtChannelConnectorProvider.overrideWithValue(MirtChannelConnector(
            [](const QUrl&) -> std::shared_ptr<MirtSocketChannel> { return nullptr; })));
        overrides.push_back(mirtDatabaseOpenerProvider.overrideWithValue(
            [path = dir.path()](qint64 userId) { return MirtDatabase::forUser(userId, path); }));
        auto container = std::make_unique<ProviderContainer>(std::move(overrides));
        container->notifier(authProvider);

        auto page = std::make_unique<QWidget>();
        page->resize(kWidth, kHeight);
        auto* pane = new ChatListPane(*container, std::nullopt, ChatListNavigation{}, MirtClock::system(),
                                      page.get());
        pane->resize(page->size());
        auto* list = pane->findChild<MirtKeyedListView*>(u"chatList"_s);
        if (!list) {
            state.SkipWithError("no chatList");
            page.reset();
            container->dispose();
            break;
        }
        PaintWatch watch(list, kRooms);
        list->viewport()->installEventFilter(&watch);
        page->show();
        // Where the time goes: the session settled, then the rows in the list's model.
        double signedIn = 0;
        double rowsIn = 0;
        spinUntilTrue([&] {
            if (signedIn == 0 && !container->read(authProvider).isLoading())
                signedIn = double(timer.nsecsElapsed()) / 1e6;
            if (rowsIn == 0 && list->model() && list->model()->rowCount() >= kRooms)
                rowsIn = double(timer.nsecsElapsed()) / 1e6;
            return watch.painted;
        });
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        if (!warm) {
            warm = true;  // the process's first window loads fonts and styles once
        } else {
            samples.push_back(seconds * 1e3);
            g_coldPhases["  of which: session signed in"].push_back(signedIn);
            g_coldPhases["  of which: 500 rows in the model"].push_back(rowsIn);
        }

        list->viewport()->removeEventFilter(&watch);
        page.reset();
        container->dispose();
        benchWait(MirtDatabase::waitAllClosing());
        container.reset();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_ColdStartChatList)->UseManualTime()->Iterations(kSamples)->Unit(benchmark::kMillisecond);

// A plain top-level window of the pane's size, shown until its first paint.
class FirstPaint final : public QWidget {
public:
    bool painted = false;

protected:
    void paintEvent(QPaintEvent*) override { painted = true; }
};

void BM_BareWindowFirstPaint(benchmark::State& state) {
    auto& samples = g_coldSamples[kBareWindow];
    bool warm = false;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        auto window = std::make_unique<FirstPaint>();
        window->resize(kWidth, kHeight);
        window->show();
        spinUntilTrue([&] { return window->painted; });
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        if (warm) samples.push_back(seconds * 1e3);
        warm = true;
        window.reset();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_BareWindowFirstPaint)->UseManualTime()->Iterations(kSamples)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    BenchRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchPrintPercentiles(g_coldSamples, kBareWindow, "ms", "bare window");
    for (const auto& [name, samples] : g_coldPhases)
        std::printf("%-52s p50 %8.2f ms\n", name.c_str(), benchPercentile(samples, 0.50));
    benchmark::Shutdown();
    return 0;
}
