#pragma once

// A staff directory of 5,000 people on a loopback back end that holds each directory request
// until told, and the runs measured over it: a people list of the app from the answer to the
// first painted rows and from a search's answer to the swapped list, and the bare cost of the
// same (a QListView over a QStringListModel fed by its own GET of the same answers). Samples
// land in two tables printed with their ratios to the bare list.

#include "bench_frame.h"
#include "bench_ratio.h"
#include "bench_session.h"
#include "core/config/theme/app_theme.h"
#include "features/chat/views/people/mirt_people_list.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QStringListModel>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrlQuery>
#include <QtHttpServer/QAbstractHttpServer>
#include <QtHttpServer/QHttpServerRequest>
#include <QtHttpServer/QHttpServerResponder>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dirbench {

using namespace Qt::StringLiterals;

inline constexpr qint64 kDirMe = 1;
inline constexpr int kDirPeople = 5'000;
inline constexpr int kDirSamples = 21;  // the first is a warm-up
inline constexpr int kDirWidth = 420;
inline constexpr int kDirHeight = 760;
inline const QString kDirQuery = u"王"_s;

inline const QString kDirSurnames[] = {u"陳"_s, u"林"_s, u"黃"_s, u"張"_s, u"李"_s, u"王"_s, u"吳"_s,
                                u"劉"_s, u"蔡"_s, u"楊"_s, u"許"_s, u"鄭"_s, u"謝"_s, u"郭"_s,
                                u"洪"_s, u"曾"_s, u"邱"_s, u"廖"_s, u"賴"_s, u"周"_s};
inline const QString kDirGiven = u"怡君雅婷志明家豪淑芬建宏俊傑美玲冠宇佳蓉宗翰欣怡承恩"_s;
inline const QString kDirStatus[] = {QString(), u"開會中"_s, u"外出拜訪客戶，下午回來"_s, QString(), u"請假"_s};
inline const QString kDirStates[] = {u"online"_s, u"busy"_s, u"away"_s, u"work"_s, u"field"_s};

// Everyone in the company, the signed-in user first; searched by a part of the name.
inline QJsonArray dirPeople(const QString& query) {
    QJsonArray out;
    for (int i = 0; i < kDirPeople; ++i) {
        const QString name = kDirSurnames[i % 20] + kDirGiven.at((i / 20) % kDirGiven.size()) +
                             kDirGiven.at((i / 7) % kDirGiven.size());
        if (!query.isEmpty() && !name.contains(query)) continue;
        out.append(QJsonObject{{u"id"_s, kDirMe + i},
                               {u"name"_s, name},
                               {u"email"_s, u"staff%1@velkin.test"_s.arg(i)},
                               {u"state"_s, kDirStates[i % 5]},
                               {u"statusText"_s, kDirStatus[i % 5]},
                               {u"online"_s, i % 3 != 0}});
    }
    return out;
}

// Answers the account; holds one directory request (the app's or the bare list's) until told.
class DirectoryBackEnd final : public QAbstractHttpServer {
public:
    DirectoryBackEnd()
        : _all(QJsonDocument(QJsonObject{{u"data"_s, dirPeople({})}}).toJson(QJsonDocument::Compact)),
          _found(QJsonDocument(QJsonObject{{u"data"_s, dirPeople(kDirQuery)}}).toJson(QJsonDocument::Compact)) {
        _port = listen(QHostAddress::LocalHost, 0);
    }
    QUrl url() const { return QUrl(u"http://127.0.0.1:%1"_s.arg(_port)); }
    // The held request's query ("" for the whole directory); none while nothing is held.
    std::optional<QString> held() const { return _held ? std::optional(_heldQuery) : std::nullopt; }
    void answer() {
        if (!_held) return;
        _held->write(_heldQuery.isEmpty() ? _all : _found, "application/json");
        _held.reset();
    }
    const QByteArray& allBody() const { return _all; }
    const QByteArray& foundBody() const { return _found; }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
        const QString path = request.url().path();
        if (path == u"/api/mirt/me"_s) {
            const QJsonObject user{{u"id"_s, kDirMe}, {u"name"_s, u"林小美"_s}, {u"email"_s, u"mei@velkin.test"_s}};
            const QJsonObject data{{u"user"_s, user}, {u"access"_s, u"staff"_s}};
            makeResponder(request, socket).write(QJsonDocument(QJsonObject{{u"data"_s, data}}));
        } else if (path == u"/api/mirt/friends"_s) {
            makeResponder(request, socket).write(QJsonDocument(QJsonObject{{u"data"_s, QJsonArray{}}}));
        } else if (path == u"/api/mirt/contacts"_s || path == u"/bare/contacts"_s) {
            _heldQuery = QUrlQuery(request.url()).queryItemValue(u"q"_s, QUrl::FullyDecoded);
            _held = std::make_unique<QHttpServerResponder>(makeResponder(request, socket));
        }
        return true;  // everything else stays open, as a quiet back end leaves it
    }
    void missingHandler(const QHttpServerRequest&, QTcpSocket*) override {}

private:
    QByteArray _all;
    QByteArray _found;
    quint16 _port = 0;
    std::unique_ptr<QHttpServerResponder> _held;
    QString _heldQuery;
};

inline DirectoryBackEnd& dirBackEnd() {
    static DirectoryBackEnd backEnd;
    return backEnd;
}

inline int dirFoundCount() { return int(QJsonDocument::fromJson(dirBackEnd().foundBody()).object()[u"data"_s].toArray().size()); }

inline std::map<std::string, std::vector<double>> g_fullSamples;
inline std::map<std::string, std::vector<double>> g_searchSamples;
inline constexpr const char* kBareFull = "bare QListView: answer to first rows";
inline constexpr const char* kBareSearch = "bare QListView: search answer to swap";

// Starts the clock, lets the back end answer and runs the loop until the frame that painted
// what watch waits for is flushed; its time in milliseconds.
inline double dirTimedAnswer(QWidget& top, const ReadyPaint& watch) {
    QElapsedTimer timer;
    timer.start();
    FrameEnd frame(top, timer, watch);
    dirBackEnd().answer();
    benchSpinUntil([&] { return frame.nsecs.has_value(); });
    return double(*frame.nsecs) / 1e6;
}

// The app's list: make(container, page) builds a widget with list() and field() into page; its
// samples go under the two labels.
template <class Make>
void dirAppRun(benchmark::State& state, const std::string& fullLabel, const std::string& searchLabel, Make make) {
    auto& backEnd = dirBackEnd();
    const int found = dirFoundCount();  // the user is a 陳, never among them
    auto& full = g_fullSamples[fullLabel];
    auto& search = g_searchSamples[searchLabel];
    bool warm = false;
    for (auto _ : state) {
        QTemporaryDir dir;
        auto container = benchContainer(backEnd.url(), u"tok"_s, dir.path(), false);
        auto page = std::make_unique<QWidget>();
        page->resize(kDirWidth, kDirHeight);
        auto* view = make(*container, page.get());
        view->resize(page->size());
        auto* list = view->list();
        page->winId();
        page->show();
        benchSpinUntil([&] { return backEnd.held() == QString(); });

        ReadyPaint all([list] { return list->isVisible() && list->rows()->rowCount() == kDirPeople - 1; });
        list->viewport()->installEventFilter(&all);
        const double fullMs = dirTimedAnswer(*page, all);
        list->viewport()->removeEventFilter(&all);

        view->field()->setText(kDirQuery);
        benchSpinUntil([&] { return backEnd.held() == kDirQuery; });
        ReadyPaint swapped([list, found] { return list->isVisible() && list->rows()->rowCount() == found; });
        list->viewport()->installEventFilter(&swapped);
        const double searchMs = dirTimedAnswer(*page, swapped);
        list->viewport()->removeEventFilter(&swapped);

        state.SetIterationTime((fullMs + searchMs) / 1e3);
        if (warm) {
            full.push_back(fullMs);
            search.push_back(searchMs);
        }
        warm = true;
        page.reset();
        benchDispose(container);
    }
}

// The names of a directory answer, as a bare client would read them.
inline QStringList dirNames(QNetworkReply* reply) {
    QStringList names;
    const auto data = QJsonDocument::fromJson(reply->readAll()).object().value(u"data"_s).toArray();
    names.reserve(data.size());
    for (const auto& person : data) names.append(person.toObject().value(u"name"_s).toString());
    return names;
}

inline void dirBareRun(benchmark::State& state) {
    auto& backEnd = dirBackEnd();
    QNetworkAccessManager nam;
    const int found = dirFoundCount();
    bool warm = false;
    for (auto _ : state) {
        QWidget window;
        window.resize(kDirWidth, kDirHeight);
        auto* view = new QListView(&window);
        view->setGeometry(0, 56, kDirWidth, kDirHeight - 56);
        auto* model = new QStringListModel(view);
        view->setModel(model);
        window.winId();
        window.show();
        const auto fetch = [&](const QString& query) {
            QUrl url = backEnd.url().resolved(QUrl(u"/bare/contacts"_s));
            if (!query.isEmpty()) url.setQuery(QUrlQuery{{u"q"_s, query}});
            QNetworkReply* reply = nam.get(QNetworkRequest(url));
            QObject::connect(reply, &QNetworkReply::finished, model, [reply, model] {
                model->setStringList(dirNames(reply));
                reply->deleteLater();
            });
            benchSpinUntil([&] { return backEnd.held() == query; });
        };

        fetch({});
        ReadyPaint all([model] { return model->rowCount() == kDirPeople; });
        view->viewport()->installEventFilter(&all);
        const double fullMs = dirTimedAnswer(window, all);
        view->viewport()->removeEventFilter(&all);

        fetch(kDirQuery);
        ReadyPaint swapped([model, found] { return model->rowCount() == found; });
        view->viewport()->installEventFilter(&swapped);
        const double searchMs = dirTimedAnswer(window, swapped);
        view->viewport()->removeEventFilter(&swapped);

        state.SetIterationTime((fullMs + searchMs) / 1e3);
        if (warm) {
            g_fullSamples[kBareFull].push_back(fullMs);
            g_searchSamples[kBareSearch].push_back(searchMs);
        }
        warm = true;
        QCoreApplication::processEvents();
    }
}

// The benchmarks' main: offscreen, the app's fonts and palette; the percentiles and ratios last.
inline int dirBenchMain(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    AppTheme::installFonts();
    QApplication::setPalette(AppTheme::light().palette());
    benchmark::Initialize(&argc, argv);
    BenchRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchPrintPercentiles(g_fullSamples, kBareFull, "ms", "bare list");
    benchPrintPercentiles(g_searchSamples, kBareSearch, "ms", "bare list");
    benchmark::Shutdown();
    return 0;
}

}  // namespace dirbench
