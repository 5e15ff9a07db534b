// Reading and writing a page of 100 messages as the chat service sends it, beside Qt's JSON parser
// alone on the same bytes. Items per second are messages per second.

#include "features/chat/models/protocol/mirt_chat_results.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace {

// Builds one synthetic page of chat messages as compact JSON and times four passes over it with
// Google Benchmark. message() derives each record from its index alone, so the mix of reactions,
// replies, files and to-dos is the same on every run. pageBytes() joins the records, and page()
// keeps the bytes that the benchmarks share. Parsing, reading into records, writing and the round
// trip are timed apart, so the cost of a layer shows as the difference between two results.
constexpr int kPageSize = 100;

const QString kTexts[] = {
    u"明天早上九點在收容所集合，記得帶手套和外出籠。"_s,
    u"收到，我會準時到。"_s,
    u"這隻橘貓今天精神比較好了，有吃一點罐頭 #動物1234"_s,
    u"@李小華 家訪報告已經上傳，麻煩看一下 #H88"_s,
    u"好的 👍"_s,
    u"週末的認養活動需要兩位志工支援攤位，有空的請回覆。\n地點：市民廣場\n時間：10:00–16:00"_s,
};

// The optional parts hang on remainders of i, so they overlap in varied ways: message 27 carries
// reactions (27 % 3 = 0), a reply (27 % 5 = 2) and a to-do (27 % 20 = 7).
QJsonObject message(int i) {
    const qint64 roomId = 9;
    // The id travels as text: its 19 digits lie above 2^53, past which a double no longer holds
    // every integer exactly. The tail of clientMsgId runs from 10 to 99, which keeps the text at
    // 32 characters; message 90 gets 10 again, as message 0 did.
    QJsonObject m{
        {u"id"_s, QString::number(1790000000000000000LL + i)},
        {u"roomId"_s, roomId},
        {u"senderId"_s, 10 + i % 7},
        {u"senderName"_s, i % 2 ? u"陳大文"_s : u"李小華"_s},
        {u"kind"_s, u"text"_s},
        {u"text"_s, kTexts[i % 6]},
        {u"clientMsgId"_s, u"0123456789abcdef0123456789abcd"_s + QString::number(10 + i % 90)},
        {u"origin"_s, u"local"_s},
        {u"createdAt"_s, u"2024-05-01T08:%1:00.000Z"_s.arg(i % 60, 2, 10, QChar(u'0'))},
        {u"todoVer"_s, 0},
        {u"reactVer"_s, i % 3},
    };
    if (i % 3 == 0) {
        m[u"reactions"_s] = QJsonArray{QJsonObject{{u"emoji"_s, u"👍"_s}, {u"userIds"_s, QJsonArray{11, 12}}},
                                       QJsonObject{{u"emoji"_s, u"❤️"_s}, {u"userIds"_s, QJsonArray{13}}}};
    }
    if (i % 4 == 1) {
        m[u"mentions"_s] = QJsonArray{QJsonObject{{u"type"_s, u"user"_s}, {u"userId"_s, 31}, {u"label"_s, u"李小華"_s}}};
        m[u"zavoRefs"_s] = QJsonArray{QJsonObject{{u"type"_s, u"hiv"_s}, {u"id"_s, 900}, {u"no"_s, u"88"_s}}};
    }
    // The smallest i here is 2, so the quoted message, i - 1, is on the page too.
    if (i % 5 == 2) {
        m[u"replyTo"_s] = QJsonObject{{u"id"_s, QString::number(1790000000000000000LL + i - 1)},
                                      {u"senderId"_s, 12}, {u"senderName"_s, u"李小華"_s},
                                      {u"kind"_s, u"text"_s}, {u"snippet"_s, u"收到"_s}};
    }
    if (i % 10 == 3) {
        m[u"kind"_s] = u"image"_s;
        m[u"files"_s] = QJsonArray{QJsonObject{
            {u"id"_s, u"f-%1"_s.arg(i)}, {u"kind"_s, u"image"_s}, {u"name"_s, u"IMG_%1.jpg"_s.arg(i)},
            {u"mime"_s, u"image/jpeg"_s}, {u"size"_s, 284113}, {u"width"_s, 1536}, {u"height"_s, 2048},
            {u"rotation"_s, 0}, {u"rotationVer"_s, 0},
            {u"url"_s, u"/files/f-%1?sig=4f1c2a&exp=1714550400"_s.arg(i)},
            {u"thumbUrl"_s, u"/files/f-%1/thumb?sig=4f1c2a&exp=1714550400"_s.arg(i)}}};
    }
    if (i % 20 == 7) {
        m[u"todo"_s] = QJsonObject{{u"setAt"_s, u"2024-05-01T09:00:00Z"_s}, {u"setBy"_s, 12},
                                   {u"assignees"_s, QJsonArray{QJsonObject{{u"id"_s, 31}, {u"name"_s, u"李小華"_s}}}},
                                   {u"doneMode"_s, u"all"_s}};
        m[u"todoVer"_s] = 2;
    }
    // Below 100 this picks 11, 36, 61 and 86. None ends in 3, so no message is made an image first
    // and a system message after.
    if (i % 25 == 11) {
        m[u"kind"_s] = u"system"_s;
        m[u"meta"_s] = QJsonObject{{u"event"_s, u"member_added"_s}, {u"userIds"_s, QJsonArray{40, 41}}};
    }
    return m;
}

QByteArray pageBytes() {
    QJsonArray messages;
    for (int i = 0; i < kPageSize; ++i) messages.append(message(i));
    return QJsonDocument(QJsonObject{{u"messages"_s, messages}, {u"hasMore"_s, true}})
        .toJson(QJsonDocument::Compact);
}

// The bytes are built on the first call and kept, so all the benchmarks work on the same buffer.
const QByteArray& page() {
    static const QByteArray bytes = pageBytes();
    return bytes;
}

void BM_QtParseOnly(benchmark::State& state) {
    for (auto _ : state) {
        auto doc = QJsonDocument::fromJson(page());
        benchmark::DoNotOptimize(doc);
    }
    state.SetItemsProcessed(state.iterations() * kPageSize);
    state.SetBytesProcessed(state.iterations() * page().size());
}
BENCHMARK(BM_QtParseOnly);

void BM_ReadPage(benchmark::State& state) {
    for (auto _ : state) {
        // This includes Qt's parse; the time beyond BM_QtParseOnly is what filling the records
        // costs.
        auto res = MirtMessagesRes::fromJson(QJsonDocument::fromJson(page()).object());
        benchmark::DoNotOptimize(res);
    }
    state.SetItemsProcessed(state.iterations() * kPageSize);
    state.SetBytesProcessed(state.iterations() * page().size());
}
BENCHMARK(BM_ReadPage);

void BM_WritePage(benchmark::State& state) {
    // Read ahead of the loop, so only the writing is timed.
    const auto res = MirtMessagesRes::fromJson(QJsonDocument::fromJson(page()).object());
    for (auto _ : state) {
        auto bytes = mirtJsonText(res);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * kPageSize);
}
BENCHMARK(BM_WritePage);

void BM_ReadAndWritePage(benchmark::State& state) {
    for (auto _ : state) {
        const auto res = MirtMessagesRes::fromJson(QJsonDocument::fromJson(page()).object());
        auto bytes = mirtJsonText(res);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * kPageSize);
}
BENCHMARK(BM_ReadAndWritePage);

}  // namespace

BENCHMARK_MAIN();
