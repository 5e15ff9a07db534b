// Feeds arbitrary bytes to the readers of messages, rooms, room details, message pages, the
// account profile, the friend records, the sticker pack listings and import answers, and the call
// records (with the call rules that read outside text). A reader may refuse (MirtJsonError) but must never crash, hang or leak, and
// whatever it accepts must write and read back to an equal record with the same bytes.

#include "fuzz_input.h"
#include "features/auth/models/mirt_profile.h"
#include "features/call/logic/mirt_call_rules.h"
#include "features/call/models/mirt_call_ended_meta.h"
#include "features/call/models/mirt_call_view.h"
#include "features/chat/logic/zavo/zavo_refs.h"
#include "features/chat/models/mirt_id.h"
#include "features/chat/models/mirt_sticker.h"
#include "features/chat/models/protocol/mirt_chat_models.h"
#include "features/friends/mirt_friend_code.h"
#include "features/friends/models/mirt_friend_models.h"

#include <QtCore/QJsonDocument>

#include <algorithm>


namespace {

template <class R>
void roundTrip(const QJsonValue& json) {
    R record;
    try {
        record = R::fromJson(json);
    } catch (const MirtJsonError&) {
        return;  // refused: the expected answer to most inputs
    }
    const QByteArray text = mirtJsonText(record.toJson());
    QJsonParseError error{};
    const auto doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) fuzzFail("written text is no JSON object", text);
    R again;
    try {
        again = R::fromJson(doc.object());
    } catch (const MirtJsonError& e) {
        fuzzFail(e.what(), text);
    }
    if (!(again == record)) fuzzFail("read back unequal", text);
    if (qHash(again) != qHash(record)) fuzzFail("read back with another hash", text);
    if (mirtJsonText(again.toJson()) != text) fuzzFail("written text not stable", text);
    (void)record.toString();
}

// A call record read, written and read back; a join answer's text form never depends on its
// address or token.
void callRecords(const QJsonObject& json) {
    try {
        const auto call = MirtCallView::fromJson(json);
        const QByteArray text = mirtJsonText(call);
        const auto again = MirtCallView::fromJson(QJsonDocument::fromJson(text).object());
        if (!(again == call) || qHash(again) != qHash(call)) fuzzFail("call read back unequal", text);
    } catch (const MirtJsonError&) {
    } catch (const MirtArgumentError&) {
    }
    try {
        const auto res = MirtCallJoinRes::fromJson(json);
        const QByteArray text = mirtJsonText(res);
        const auto again = MirtCallJoinRes::fromJson(QJsonDocument::fromJson(text).object());
        if (!(again == res)) fuzzFail("join answer read back unequal", text);
        auto other = res;
        other.url = other.url.isEmpty() ? QString() : QStringLiteral("x") + other.url;
        other.token = other.token.isEmpty() ? QString() : QStringLiteral("x") + other.token;
        if (other.toString() != res.toString()) fuzzFail("join answer's text shows a secret", text);
    } catch (const MirtJsonError&) {
    } catch (const MirtArgumentError&) {
    }
    (void)MirtCallEndedMeta::tryParse(json);
    for (auto it = json.begin(); it != json.end(); ++it) {
        bool ok = false;
        const qint64 room = it.key().toLongLong(&ok);
        // Only a key in the form the snapshot writes names a room.
        if (ok && QString::number(room) == it.key() && !mirtSnapshotRoomDirect(json, room)) {
            if (it.value().isString()) fuzzFail("a text entry read as none", it.key().toUtf8());
        }
    }
}

// What the identity readers accept must be what their writers would write.
void callTexts(const QString& text) {
    if (const auto user = mirtCallUserIdOf(text)) {
        if (*user < 0 || text.mid(2).toLongLong() != *user) fuzzFail("identity read wrong", text.toUtf8());
    }
    if (const auto id = mirtCallIdOfCallkitId(text)) {
        const QString written = QStringLiteral("00000000-0000-4000-8000-") +
                                QString::number(*id, 16).rightJustified(12, u'0');
        if (written != text) fuzzFail("system-call id read wrong", text.toUtf8());
    }
    (void)mirtCallDurationText(text.size() * 1'000'003LL - 7);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = fuzzInput(data, size);
    const auto doc = QJsonDocument::fromJson(bytes);
    if (doc.isObject()) {
        const QJsonValue json(doc.object());
        roundTrip<MirtMessageView>(json);
        roundTrip<MirtRoomView>(json);
        roundTrip<MirtMeRes>(json);
        roundTrip<MirtMessagesRes>(json);
        roundTrip<MirtRoomDetailRes>(json);
        roundTrip<MirtFriendView>(json);
        roundTrip<MirtFriendRequestView>(json);
        roundTrip<MirtFriendLookupRes>(json);
        roundTrip<MirtFriendRequestResult>(json);
        roundTrip<MirtFriendCodeRes>(json);
        roundTrip<MirtStickerPacksRes>(json);
        roundTrip<MirtStickerImportRes>(json);
        callRecords(doc.object());
    }
    // The text rules see message texts and ids as they arrive.
    const QString text = QString::fromUtf8(bytes);
    (void)mirtZavoTokens(text);
    (void)splitZavoRefs(text, QChar(u' '), {}, u"https://pm.test");
    (void)compareMirtId(text, u"1790000000000000001");
    (void)mirtNormalizeCategoryName(text);
    // Friend links and typed codes.
    if (const auto code = mirtNormalizeFriendCode(text); code && code->size() != 8) fuzzFail("a friend code not 8 long", bytes);
    callTexts(text);
    // A typed store link: what is recognised names a product of the right shape.
    if (const auto product = mirtParseLineProductUrl(text)) {
        const bool digits = product->productId.size() >= 1 && product->productId.size() <= 12 &&
                            std::all_of(product->productId.begin(), product->productId.end(),
                                        [](QChar c) { return c >= u'0' && c <= u'9'; });
        const bool hex = product->productId.size() == 24 &&
                         std::all_of(product->productId.begin(), product->productId.end(), [](QChar c) {
                             return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
                         });
        if (product->kind == MirtStickerPackKind::sticker ? !digits : !hex) fuzzFail("a product id of the wrong shape", bytes);
    }
    return 0;
}
