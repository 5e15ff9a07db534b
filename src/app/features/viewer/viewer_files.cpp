/*
 * Pure decisions on file lists and errors, plus one coroutine that passes an address on. The two
 * list functions leave their input alone, build a new result, and return nullopt when there is
 * nothing to change, so a caller can tell that its pages may stay as they are. Files are matched
 * by id, not by their place in the list. The expiry check trusts a real HTTP status first and
 * reads the error text only when there is none.
 */
#include "features/viewer/viewer_files.h"

#include "core/widgets/images/media_fetcher.h"
#include "features/chat/models/mirt_file_url.h"
#include "foundation/errors/mirt_error.h"

#include <QtCore/QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

bool isMirtFileExpiredText(const QString& errorText) {
    // The word boundaries keep longer numbers out: "HTTP 410 Gone" matches, "4100" does not.
    static const QRegularExpression word(u"\\b410\\b"_s);
    return word.match(errorText).hasMatch();
}

bool isMirtFileExpired(const std::exception_ptr& error) {
    if (!error) return false;
    // A known status settles it: a 404 whose text happens to contain 410 does not count as
    // expired.
    if (const auto status = mirtHttpStatusOf(error)) return *status == 410;
    try {
        std::rethrow_exception(error);
    } catch (const MirtError& e) {
        return isMirtFileExpiredText(e.message());
    } catch (const std::exception& e) {
        return isMirtFileExpiredText(QString::fromUtf8(e.what()));
    } catch (...) {
        return false;
    }
}

QCoro::Task<bool> openMirtFileExternally(MirtFileRef file, std::function<QCoro::Task<bool>(QUrl)> opener) {
    const QString address = mirtFullUrl(file);
    // Strict parsing rejects a malformed address instead of mending it.
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (address.isEmpty() || !url.isValid() || (scheme != u"http"_s && scheme != u"https"_s) ||
        url.host().isEmpty() || !opener) {
        co_return false;
    }
    try {
        auto opening = opener(url);
        co_return co_await opening;
    } catch (const std::exception&) {
        co_return false;
    }
}

std::optional<QList<MirtFileRef>> mirtMergeViewerRotations(const QList<MirtFileRef>& shown,
                                                           const MirtMessageView& update) {
    QList<MirtFileRef> merged = shown;
    bool changed = false;
    for (auto& file : merged) {
        const auto it = std::find_if(update.files.cbegin(), update.files.cend(),
                                     [&](const MirtFileRef& f) { return f.id == file.id; });
        if (it == update.files.cend()) continue;
        // A missing version counts as 0. With version 3 shown, a copy at 2 changes nothing, while
        // one at 3 or 4 brings its rotation; with no version on either side the update's copy wins
        // as well.
        const qint64 shownVer = file.rotationVer.value_or(0);
        std::optional<qint64> rotation = it->rotation;
        std::optional<qint64> version = it->rotationVer;
        // An older copy keeps what is shown.
        if (version.value_or(0) < shownVer) {
            rotation = file.rotation;
            version = file.rotationVer;
        }
        if (rotation == file.rotation && version == file.rotationVer) continue;
        file.rotation = rotation;
        file.rotationVer = version;
        changed = true;
    }
    if (!changed) return std::nullopt;
    return merged;
}

std::optional<MirtViewerRemoval> mirtRemoveRecalledFiles(const QList<MirtFileRef>& shown, int position,
                                                         const QHash<QString, QString>& fileMessageIds,
                                                         const QString& messageId) {
    MirtViewerRemoval out;
    const QString currentId = position >= 0 && position < shown.size() ? shown[position].id : QString();
    for (const auto& file : shown) {
        const auto owner = fileMessageIds.constFind(file.id);
        if (owner != fileMessageIds.cend() && *owner == messageId) {
            out.removedIds.append(file.id);
        } else {
            out.kept.append(file);
        }
    }
    if (out.removedIds.isEmpty()) return std::nullopt;
    out.currentRemoved = out.removedIds.contains(currentId);
    if (out.kept.isEmpty()) return out;
    // The current file is found again by id, since files before it may have left: at position 3 of
    // A B C D, losing A and B gives position 1. If it left itself, the old index is held within
    // the list, so losing D alone gives 2.
    if (!out.currentRemoved) {
        for (int i = 0; i < out.kept.size(); ++i) {
            if (out.kept[i].id == currentId) out.position = i;
        }
    } else {
        out.position = std::clamp(position, 0, static_cast<int>(out.kept.size()) - 1);
    }
    return out;
}
