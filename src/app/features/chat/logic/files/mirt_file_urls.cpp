/*
 * Reads the expiry out of signed file addresses and uses it to decide whether an address still
 * serves or needs a refresh. The merge prefers a cached address that is still usable over a newly
 * signed one, so the same file keeps the same address across updates. All checks go through
 * expiryOf and usable, which keeps them consistent.
 */
#include "features/chat/logic/files/mirt_file_urls.h"

#include <QtCore/QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kUsableMarginMs = 21'600'000;  // 6 hours

const QRegularExpression& expRe() {
    static const QRegularExpression re(u"[?&]exp=([0-9]+)"_s);
    return re;
}

struct Expiry {
    bool signedUrl = false;          // has an "exp" match
    std::optional<qint64> expiresMs;  // none when the digits overflow
};

Expiry expiryOf(const QString& url) {
    const auto m = expRe().match(url);
    if (!m.hasMatch()) return {};
    bool ok = false;
    const qint64 ms = m.capturedView(1).toLongLong(&ok);
    // Digits too large for 64 bits still mark the address as signed, so it is not usable but does
    // ask for a refresh.
    return {true, ok ? std::optional<qint64>(ms) : std::nullopt};
}

// The comparison is strict: an expiry of 30,000,000 is usable while nowMs is below 8,400,000.
bool usable(const Expiry& e, qint64 nowMs) { return e.expiresMs && *e.expiresMs - kUsableMarginMs > nowMs; }

}  // namespace

bool mirtFileUrlUsable(const std::optional<QString>& url, qint64 nowMs) {
    return url && usable(expiryOf(*url), nowMs);
}

bool mirtFileNeedsUrlRefresh(const MirtFileRef& file, qint64 nowMs) {
    const Expiry e = expiryOf(file.url);
    return e.signedUrl && !usable(e, nowMs);
}

MirtMessageView mirtKeepFileUrls(const MirtMessageView& cached, const MirtMessageView& incoming, qint64 nowMs) {
    if (cached.files.isEmpty() || incoming.files.isEmpty()) return incoming;
    QList<MirtFileRef> files;  // filled from the first file that takes over addresses
    for (qsizetype i = 0; i < incoming.files.size(); ++i) {
        const MirtFileRef& file = incoming.files[i];
        const MirtFileRef* twin = nullptr;
        for (const auto& c : cached.files) {
            if (c.id == file.id) {
                twin = &c;
                break;
            }
        }
        // Nothing is taken over when all three addresses already agree, which lets an unchanged
        // message come back with its data shared.
        const bool takeOver = twin &&
                              !(twin->url == file.url && twin->thumbUrl == file.thumbUrl &&
                                twin->playUrl == file.playUrl) &&
                              mirtFileUrlUsable(twin->url, nowMs);
        if (!takeOver) {
            // An empty list means no takeover has happened yet, so unchanged files are skipped
            // here.
            if (!files.isEmpty()) files.append(file);
            continue;
        }
        if (files.isEmpty()) {
            files.reserve(incoming.files.size());
            // At the first takeover, the skipped files before it are copied in, keeping the order
            // and number of files.
            files.append(incoming.files.first(i));
        }
        MirtFileRef merged = file;
        merged.url = twin->url;
        // Optional addresses are replaced only where the incoming file has one too, so one the
        // server has dropped does not come back.
        if (twin->thumbUrl && file.thumbUrl) merged.thumbUrl = twin->thumbUrl;
        if (twin->playUrl && file.playUrl && mirtFileUrlUsable(twin->playUrl, nowMs)) {
            merged.playUrl = twin->playUrl;
        }
        files.append(std::move(merged));
    }
    if (files.isEmpty()) return incoming;
    MirtMessageView out = incoming;
    out.files = std::move(files);
    return out;
}
