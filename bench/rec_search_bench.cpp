// A search over a three-hour transcript (5,000 segments) for a two-letter query: the hit count
// and the highlight parts of every segment, as the recordings page shows them, beside a bare
// case-insensitive QString::indexOf loop over the same texts (the baseline of the same run).
//   cmake --preset release && cmake --build --preset release --target velkin_bench_rec_search
//   build/release/bench/velkin_bench_rec_search
#include "features/meeting/logic/mirt_rec_search.h"

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace {

QList<MirtTranscriptSegment> recSearchTranscript() {
    const QStringList words{u"預算"_s, u"下一季"_s, u"Roadmap"_s, u"客戶回饋"_s, u"上線時程"_s, u"QA"_s,
                            u"設計稿"_s, u"the release"_s, u"招募"_s, u"報價單"_s, u"會議記錄"_s, u"API"_s};
    QList<MirtTranscriptSegment> out;
    out.reserve(5000);
    for (int i = 0; i < 5000; ++i) {
        QString text;
        for (int w = 0; w < 9; ++w) text += words[(i * 7 + w * 5) % words.size()] + (w % 3 == 2 ? u"，"_s : u" "_s);
        out.append({i * 2.16, text, u"講者 %1"_s.arg(i % 5)});
    }
    return out;
}

void BM_RecSearch(benchmark::State& state) {
    const auto segments = recSearchTranscript();
    const QString query = u"qa"_s;
    for (auto _ : state) {
        qsizetype parts = mirtRecMatchCount(segments, query);
        for (const auto& s : segments) parts += mirtRecHighlight(s.text, query).size();
        benchmark::DoNotOptimize(parts);
    }
}
BENCHMARK(BM_RecSearch)->Unit(benchmark::kMicrosecond);

void BM_RecSearchBareIndexOf(benchmark::State& state) {
    const auto segments = recSearchTranscript();
    const QString query = u"qa"_s;
    for (auto _ : state) {
        qsizetype hits = 0;
        for (const auto& s : segments) {
            for (qsizetype at = s.text.indexOf(query, 0, Qt::CaseInsensitive); at >= 0;
                 at = s.text.indexOf(query, at + query.size(), Qt::CaseInsensitive))
                ++hits;
        }
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_RecSearchBareIndexOf)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
