// Frame times of scrolling the timeline engine through 10,000 mixed rows, beside a plain
// QListView of 10,000 one-line rows in the same run (the baseline). One iteration is one
// frame: a 40 px scroll step and the event processing that lays out and paints it, offscreen.
#include "core/widgets/lists/list_roles.h"
#include "core/widgets/lists/timeline_view.h"

#include <benchmark/benchmark.h>

#include <QtCore/QAbstractListModel>
#include <QtCore/QElapsedTimer>
#include <QtCore/QStringListModel>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>

#include <algorithm>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int kRows = 10'000;
constexpr int kFrames = 1'500;
constexpr int kStep = 40;

class MixedRows : public QAbstractListModel {
public:
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : kRows; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role == MirtListRole::key) return u"m"_s + QString::number(index.row());
        if (role == Qt::DisplayRole) return index.row();
        return {};
    }
};

// Day dividers, short and long (wrapped) texts, rows with buttons, and picture boxes.
class MixedFactory : public MirtTimelineRowFactory {
public:
    QWidget* create(const QModelIndex& index, QWidget* parent) override {
        const int n = index.data().toInt();
        auto* row = new QWidget(parent);
        auto* layout = new QVBoxLayout(row);
        layout->setContentsMargins(12, 4, 12, 4);
        switch (n % 7) {
        case 0:
            layout->addWidget(new QLabel(u"— 12月16日 —"_s, row), 0, Qt::AlignHCenter);
            break;
        case 1:
        case 4: {
            auto* text = new QLabel(u"短訊息 "_s + QString::number(n), row);
            text->setTextInteractionFlags(Qt::TextSelectableByMouse);
            layout->addWidget(text);
            break;
        }
        case 2: {
            auto* text = new QLabel(QString(u"這是一段比較長的訊息，會自動換行。"_s).repeated(1 + n % 4), row);
            text->setWordWrap(true);
            text->setTextInteractionFlags(Qt::TextSelectableByMouse);
            layout->addWidget(text);
            break;
        }
        case 3: {
            layout->addWidget(new QLabel(u"投票：午餐吃什麼？"_s, row));
            auto* buttons = new QHBoxLayout;
            buttons->addWidget(new QPushButton(u"便當"_s, row));
            buttons->addWidget(new QPushButton(u"麵"_s, row));
            layout->addLayout(buttons);
            break;
        }
        default: {
            auto* picture = new QLabel(row);
            picture->setFixedSize(260, 120 + (n % 3) * 40);
            picture->setStyleSheet(u"background:#889;border-radius:8px"_s);
            layout->addWidget(picture);
            break;
        }
        }
        return row;
    }
    void update(QWidget*, const QModelIndex&) override {}
};

// One frame per iteration: the scroll bar moves by step, then the events that lay out and
// paint it run. Reports the frame times' median and 99th percentile.
void scrollFrames(benchmark::State& state, QAbstractScrollArea& view, int step) {
    view.resize(420, 720);
    view.show();
    QCoreApplication::processEvents();
    std::vector<double> ms;
    ms.reserve(kFrames);
    QElapsedTimer timer;
    for (auto _ : state) {
        timer.start();
        auto* bar = view.verticalScrollBar();
        bar->setValue(bar->value() + step);
        QCoreApplication::processEvents();
        ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms[static_cast<size_t>(q * (ms.size() - 1))]; };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
}

void BM_TimelineEngineScroll(benchmark::State& state) {
    MixedRows model;
    MixedFactory factory;
    MirtTimelineView view(MirtClock::system());
    view.setRowFactory(&factory);
    view.setModel(&model);
    // Upwards from the newest row, towards older ones, as a reader would.
    scrollFrames(state, view, -kStep);
    state.counters["live_rows"] = view.liveRowCount();
}

void BM_PlainListViewScroll(benchmark::State& state) {
    QStringList lines;
    lines.reserve(kRows);
    for (int i = 0; i < kRows; ++i) lines.append(u"一行文字 "_s + QString::number(i));
    QStringListModel model(lines);
    QListView view;
    view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view.setModel(&model);
    scrollFrames(state, view, kStep);
}

}  // namespace

BENCHMARK(BM_PlainListViewScroll)->Iterations(kFrames)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TimelineEngineScroll)->Iterations(kFrames)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
