// Feeds arbitrary bytes to the room control's readers: as a client frame, as a room token, and as
// the claims of a token signed with the right secret (so the claim checks are reached). Nothing
// may throw, crash, hang or leak; an accepted frame writes back what it read, an update keeps a
// participant's attributes bounded, and an accepted token names a well-formed identity, the room
// asked for and a time still to come.

#include "fuzz_input.h"
#include "devserver/media/dev_media_wire.h"
#include "devserver/media/dev_room_tokens.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QMessageAuthenticationCode>

namespace {

const QByteArray kMediaFuzzSecret = "media-fuzz-secret";
const QString kMediaFuzzRoom = QStringLiteral("call-7");
constexpr qint64 kMediaFuzzNow = 1'700'000'000;

void mediaFuzzFrame(const QByteArray& bytes) {
    const DevMediaClientFrame f = devMediaReadClientFrame(bytes);
    using K = DevMediaClientFrame::Kind;
    if (f.kind == K::invalid && f.why.isEmpty()) fuzzFail("an invalid frame without a reason", bytes);
    if (f.kind == K::packet) {
        const QJsonObject back = QJsonDocument::fromJson(devmedia::packet(f.topic, f.payload, std::nullopt)).object();
        if (back.value(QStringLiteral("topic")).toString() != f.topic ||
            QByteArray::fromBase64(back.value(QStringLiteral("payload")).toString().toLatin1()) != f.payload) {
            fuzzFail("a packet did not write back", bytes);
        }
        if (f.payload.size() > kDevMediaMaxPieceBytes) fuzzFail("an oversized payload", bytes);
    }
    if (f.kind == K::streamOpen) {
        const QJsonObject back = QJsonDocument::fromJson(devmedia::streamOpen(f.stream, QStringLiteral("u:1"))).object();
        if (back.value(QStringLiteral("id")).toString() != f.stream.id) fuzzFail("a stream did not write back", bytes);
    }
    if (f.kind == K::update) {
        DevMediaParticipantView p;
        devMediaApplyUpdate(p, f);
        devMediaApplyUpdate(p, f);
        if (p.attributes.size() > 64) fuzzFail("attributes grew past the bound", bytes);
    }
    if (f.to) {
        for (const auto& identity : *f.to) {
            if (!devMediaIdentityForm(identity)) fuzzFail("a target that is no identity", bytes);
        }
    }
}

void mediaFuzzGrant(const std::optional<DevRoomGrant>& grant, const QByteArray& bytes) {
    if (!grant) return;
    if (!devMediaIdentityForm(grant->identity) || grant->room != kMediaFuzzRoom || grant->expiresSec <= kMediaFuzzNow) {
        fuzzFail("a token was accepted that does not fit", bytes);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = fuzzInput(data, size);
    try {
        mediaFuzzFrame(bytes);
        const auto forged = devCheckRoomToken(QString::fromUtf8(bytes), kMediaFuzzSecret, kMediaFuzzRoom, kMediaFuzzNow);
        if (forged) fuzzFail("an unsigned token was accepted", bytes);
        // The bytes as the claims of a properly signed token.
        constexpr auto b64 = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
        const QByteArray signedPart = QByteArray(R"({"alg":"HS256","typ":"JWT"})").toBase64(b64) + '.' + bytes.toBase64(b64);
        const QByteArray signature =
            QMessageAuthenticationCode::hash(signedPart, kMediaFuzzSecret, QCryptographicHash::Sha256).toBase64(b64);
        mediaFuzzGrant(devCheckRoomToken(QString::fromLatin1(signedPart + '.' + signature), kMediaFuzzSecret,
                                         kMediaFuzzRoom, kMediaFuzzNow),
                       bytes);
    } catch (...) {
        fuzzFail("a reader threw", bytes);
    }
    return 0;
}
