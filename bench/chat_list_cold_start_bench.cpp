// Cold start of the chat list from the local cache: a fresh container signs in (its account
// answered on loopback), its repository opens a database holding 500 rooms and 50,000 messages,
// and the chat list pane is built and shown; the clock stops once the painted room list has
// painted its rows. Every other request stays unanswered and the socket never connects, so the
// rows come from the cache alone. Beside it, the bare cost: a plain top-level window of the same
// size shown until its first paint. Each run's first sample is a warm-up (the process's first
// window loads fonts and styles). p50 and p99 of each are printed last (offscreen platform).

#include "chat_list_cold_start.h"
#include "chat_list_cold_start_setup.h"
#include "core/config/theme/app_theme.h"
#include "core/widgets/lists/keyed_list_view.h"
#include "features/chats/list/chat_list_pane.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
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

using namespace coldstart;

constexpr int kSamples = 31;  // the first is a warm-up

std::map<std::string, std::vector<double>> g_coldSamples;
std::map<std::string, std::vector<double>> g_coldPhases;  // milliseconds from the start
constexpr const char* kBareWindow = "bare window first paint";  // milliseconds, by benchmark name

template <class Pred>
void spinUntilTrue(Pred pred) {
    while (!pred()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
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
        auto container = std::make_unique<ProviderContainer>(coldstart::overrides(base, dir.path()));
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
    AppTheme::installFonts();  // as the app's root view does before any view is built
    benchmark::Initialize(&argc, argv);
    BenchRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchPrintPercentiles(g_coldSamples, kBareWindow, "ms", "bare window");
    for (const auto& [name, samples] : g_coldPhases)
        std::printf("%-52s p50 %8.2f ms\n", name.c_str(), benchPercentile(samples, 0.50));
    benchmark::Shutdown();
    return 0;
}
