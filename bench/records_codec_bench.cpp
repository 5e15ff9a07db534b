// Reading and writing a record of 50 fields through the records toolkit.
#include "foundation/records/record.h"

#include <QtCore/QJsonDocument>

#include <benchmark/benchmark.h>

namespace {

// The record under test has 50 fields: 20 integers, 20 strings, 5 booleans and 5 optional strings.
// A new member also needs an entry in mirtRecord(), since that list is what names the fields to
// the toolkit.
struct Wide {
    qint64 i0 = 0, i1 = 0, i2 = 0, i3 = 0, i4 = 0, i5 = 0, i6 = 0, i7 = 0, i8 = 0, i9 = 0;
    qint64 i10 = 0, i11 = 0, i12 = 0, i13 = 0, i14 = 0, i15 = 0, i16 = 0, i17 = 0, i18 = 0, i19 = 0;
    QString s0, s1, s2, s3, s4, s5, s6, s7, s8, s9;
    QString s10, s11, s12, s13, s14, s15, s16, s17, s18, s19;
    bool b0 = false, b1 = false, b2 = false, b3 = false, b4 = false;
    std::optional<QString> o0, o1, o2, o3, o4;

// Pastes the u prefix onto the stringized member name, so F(i7) becomes mirt::field(u"i7",
// &Wide::i7) and the key cannot drift from the member.
#define F(n) mirt::field(u## #n, &Wide::n)
    static auto mirtRecord() {
        return mirt::record(u"Wide", F(i0), F(i1), F(i2), F(i3), F(i4), F(i5), F(i6), F(i7), F(i8),
                            F(i9), F(i10), F(i11), F(i12), F(i13), F(i14), F(i15), F(i16), F(i17),
                            F(i18), F(i19), F(s0), F(s1), F(s2), F(s3), F(s4), F(s5), F(s6), F(s7),
                            F(s8), F(s9), F(s10), F(s11), F(s12), F(s13), F(s14), F(s15), F(s16),
                            F(s17), F(s18), F(s19), F(b0), F(b1), F(b2), F(b3), F(b4), F(o0), F(o1),
                            F(o2), F(o3), F(o4));
    }
#undef F
    MIRT_RECORD(Wide)
};

// Sets five of the 50 fields and leaves the others at their defaults. The integer needs more than
// 32 bits, and the Chinese text takes several bytes per character in UTF-8.
QByteArray sampleText() {
    Wide w;
    w.i7 = 1234567890123;
    w.s3 = QStringLiteral("一段中文訊息 with some ASCII");
    w.s12 = QStringLiteral("https://example.test/files/abc?sig=1");
    w.b2 = true;
    w.o1 = QStringLiteral("2026-12-16T02:55:08Z");
    return mirtJsonText(w.toJson());
}

void BM_ReadWide(benchmark::State& state) {
    // Parsed once outside the loop, so only the step from JSON object to Wide is timed;
    // BM_ParseTextOnly times the text parsing.
    const auto doc = QJsonDocument::fromJson(sampleText()).object();
    for (auto _ : state) benchmark::DoNotOptimize(Wide::fromJson(doc));
}
BENCHMARK(BM_ReadWide);

void BM_WriteWide(benchmark::State& state) {
    const auto w = Wide::fromJson(QJsonDocument::fromJson(sampleText()).object());
    for (auto _ : state) benchmark::DoNotOptimize(mirtJsonText(w));
}
BENCHMARK(BM_WriteWide);

void BM_ParseTextOnly(benchmark::State& state) {
    const auto text = sampleText();
    for (auto _ : state) benchmark::DoNotOptimize(QJsonDocument::fromJson(text));
}
BENCHMARK(BM_ParseTextOnly);

}  // namespace

BENCHMARK_MAIN();
