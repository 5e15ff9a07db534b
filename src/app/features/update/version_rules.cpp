/*
 * Compares version texts and turns the release service's answer into a version and a download
 * address. decodeReleaseAnswer takes the raw body, parseWindowsRelease picks one platform's fields
 * from it, and isNewerRelease compares the version found with the running one. Unusable input
 * comes back as none, a zero part or false instead of an exception.
 */
#include "features/update/version_rules.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

using namespace Qt::StringLiterals;

namespace {

// Empty text and numbers beyond 64 bits do not parse and count as 0, so "1..3" reads as 1, 0, 3.
qint64 versionPart(const QString& text) {
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    return ok ? value : 0;
}

// "1.2.3+45" gives 45; "1.2.3" and "1.2.3+abc" give none, which is not the same as build 0.
std::optional<qint64> buildNumberOf(const QString& text) {
    const auto plus = text.indexOf(u'+');
    if (plus < 0) return std::nullopt;
    bool ok = false;
    const qint64 value = text.mid(plus + 1).trimmed().toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
    return value;
}

int defaultPort(const QString& scheme) {
    if (scheme == u"https"_s) return 443;
    if (scheme == u"http"_s) return 80;
    return -1;
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    const QString scheme = a.scheme().toLower();
    return scheme == b.scheme().toLower() && a.host().toLower() == b.host().toLower() &&
           a.port(defaultPort(scheme)) == b.port(defaultPort(scheme));
}

QString siteText(const QUrl& site) {
    QString text = site.toString(QUrl::FullyEncoded);
    while (text.endsWith(u'/')) text.chop(1);
    return text;
}

}  // namespace

// "v1.2-beta+45" is cut to "v1.2", filtered to "1.2" and read as {1, 2, 0}. A fourth part is
// ignored.
std::array<qint64, 3> normalizeVersion(const QString& text) {
    QString core = text.section(u'+', 0, 0);
    core = core.section(u'-', 0, 0);
    QString kept;
    for (const QChar c : core) {
        if ((c >= u'0' && c <= u'9') || c == u'.') kept.append(c);
    }
    const auto parts = kept.split(u'.');
    std::array<qint64, 3> out{0, 0, 0};
    for (int i = 0; i < 3 && i < parts.size(); ++i) out[i] = versionPart(parts[i]);
    return out;
}

bool isNewerVersion(const QString& latest, const QString& current) {
    if (latest.trimmed().isEmpty() || current.trimmed().isEmpty()) return false;
    const auto a = normalizeVersion(latest);
    const auto b = normalizeVersion(current);
    for (int i = 0; i < 3; ++i) {
        if (a[i] != b[i]) return a[i] > b[i];
    }
    return false;
}

bool isNewerRelease(const QString& latest, const QString& current) {
    if (latest.trimmed().isEmpty() || current.trimmed().isEmpty()) return false;
    if (isNewerVersion(latest, current)) return true;
    // Ruling out an older release here keeps "1.2.2+99" from beating "1.2.3+1" on its build
    // number.
    if (isNewerVersion(current, latest)) return false;
    const auto a = buildNumberOf(latest);
    const auto b = buildNumberOf(current);
    return a && b && *a > *b;
}

QUrl releaseEndpoint(const QUrl& site) {
    return QUrl(siteText(site) + u"/api/releases/12"_s, QUrl::StrictMode);
}

std::optional<QJsonValue> decodeReleaseAnswer(const QByteArray& body) {
    QJsonParseError error{};
    // The brackets let a bare value parse as an array element. An empty body becomes "[]" and
    // "1,2" becomes two elements; the size test turns both down.
    const auto document = QJsonDocument::fromJson("[" + body + "]", &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1) {
        return std::nullopt;
    }
    return document.array().first();
}

QString releaseDownloadPage(const QUrl& site) { return siteText(site) + u"/apps"_s; }

std::optional<StoreVersionInfo> parseWindowsRelease(const QJsonValue& json, const QUrl& site,
                                                    const QString& platformKey) {
    if (!json.isObject()) return std::nullopt;
    const QJsonValue data = json.toObject().value(u"data"_s);
    if (!data.isObject()) return std::nullopt;
    const QJsonObject fields = data.toObject();
    const QJsonValue version = fields.value(platformKey + u"_version"_s);
    if (!version.isString() || version.toString().trimmed().isEmpty()) return std::nullopt;

    // The default that stays in place for a missing or rejected address, so storeUrl is set
    // whenever a version is found.
    QString address = releaseDownloadPage(site);
    const QJsonValue url = fields.value(platformKey + u"_url"_s);
    if (url.isString() && !url.toString().trimmed().isEmpty()) {
        const QString text = url.toString().trimmed();
        const QUrl parsed(text, QUrl::StrictMode);
        if (!parsed.isValid() || parsed.scheme().isEmpty()) {
            // "//host/x" names another host without a scheme: never joined to the site.
            if (!text.startsWith(u"//"_s)) {
                // "files/a.exe" and "/files/a.exe" both become the site followed by
                // "/files/a.exe".
                address = siteText(site) + (text.startsWith(u'/') ? QString() : u"/"_s) + text;
            }
        } else if (sameOrigin(parsed, site)) {
            address = text;
        }
    }
    StoreVersionInfo info;
    info.latestVersion = version.toString().trimmed();
    info.storeUrl = address;
    return info;
}
