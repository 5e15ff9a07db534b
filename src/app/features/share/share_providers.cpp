/*
 * Keeps the shared items that wait for a room and decides when their files are deleted. poll()
 * drains the platform in passes; each pass filters one batch and adds the result to the state.
 * Items leave through discard(), which deletes their folders, or through handOff(), which leaves
 * the files alone. The coroutines are static and hold the notifier weakly between steps, so a
 * waiting poll does not keep it alive. The rest tells whether and how the share page may be shown.
 */
#include "features/share/share_providers.h"

#include "features/auth/providers/auth_provider.h"
#include "features/chat/logic/chat_error_report.h"
#include "features/chat/logic/chat_model_utils.h"
#include "features/chat/views/mirt_chat_ui_services.h"
#include "features/share/mirt_share_platform.h"
#include "foundation/errors/mirt_error.h"

#include <QtCore/QFileInfo>
#include <QtCore/QSet>

using namespace Qt::StringLiterals;

MirtPendingShareNotifier::MirtPendingShareNotifier(std::shared_ptr<MirtSharePlatform> platform, QString shareRoot)
    : StateNotifier<MirtPendingShare>({}), _platform(std::move(platform)), _shareRoot(std::move(shareRoot)) {}

QCoro::Task<void> MirtPendingShareNotifier::poll() { return run(weak_from_this()); }

QCoro::Task<void> MirtPendingShareNotifier::run(std::weak_ptr<MirtPendingShareNotifier> self) {
    auto owner = self.lock();
    if (!owner) co_return;
    // Only one run works at a time. Three polls during a pass just set _again, giving one further
    // pass and not three.
    if (owner->_polling) {
        owner->_again = true;
        co_return;
    }
    owner->_polling = true;
    // The strong reference is dropped before the first wait; from here on each use locks anew.
    owner.reset();
    std::exception_ptr failure;
    try {
        for (;;) {
            // Reset before the pass, so a request made during it is still seen afterwards.
            if (auto o = self.lock()) o->_again = false;
            auto once = pass(self);
            const bool alive = co_await std::move(once);
            auto o = self.lock();
            if (!alive || !o || !o->_again) break;
        }
    } catch (...) {
        // Kept and rethrown below, so _polling is cleared on failure too; left set, it would turn
        // every later poll away.
        failure = std::current_exception();
    }
    if (auto o = self.lock()) o->_polling = false;
    if (failure) std::rethrow_exception(failure);
}

// Answers false only when the notifier is gone or unmounted, which ends the loop. An empty batch
// or a failed take answers true, so a requested further pass still runs.
QCoro::Task<bool> MirtPendingShareNotifier::pass(std::weak_ptr<MirtPendingShareNotifier> self) {
    auto owner = self.lock();
    if (!owner || !owner->mounted()) co_return false;
    auto platform = owner->_platform;
    const QString root = owner->_shareRoot;
    owner.reset();
    MirtSharedBatch batch;
    try {
        auto take = platform->takePending();
        batch = co_await std::move(take);
    } catch (...) {
        reportChatError(std::current_exception(), {}, u"讀取分享內容失敗"_s);
        co_return true;
    }
    if (batch.isEmpty()) co_return true;
    QList<ChatLocalAttachment> kept;
    int skipped = 0;
    for (const auto& file : batch.files) {
        // Only regular files: a link could point anywhere.
        const QFileInfo info(file.path);
        if (info.isSymLink() || !info.isFile()) {
            ++skipped;
            continue;
        }
        ChatLocalAttachment attachment;
        try {
            auto making = mirtAttachmentFromPath(file.path, file.name);
            attachment = co_await std::move(making);
        } catch (const MirtError&) {
            ++skipped;
            continue;
        }
        if (mirtFileTooLargeMessage(attachment.mime, attachment.size)) {
            // The item is refused for good, so its copy is deleted instead of being left on disk.
            mirtDeleteShareFolder(attachment.path, root);
            ++skipped;
            continue;
        }
        kept.append(attachment);
    }
    owner = self.lock();
    if (!owner || !owner->mounted()) co_return false;
    // Read after the waits, since the state may have changed meanwhile. With 2 pending and 1
    // skipped, a batch of 4 files, one of them too large, plus 1 the platform skipped gives 5
    // pending and 3 skipped.
    MirtPendingShare next = owner->state();
    next.attachments += kept;
    next.skipped += batch.skipped + skipped;
    owner->setState(std::move(next));
    co_return true;
}

void MirtPendingShareNotifier::discard() {
    // Copied first because the next line empties the state; clearing before deleting means
    // listeners do not see attachments whose files are already gone.
    const auto pending = state().attachments;
    setState({});
    deleteFiles(pending);
}

void MirtPendingShareNotifier::deleteFiles(const QList<ChatLocalAttachment>& attachments) const {
    for (const auto& a : attachments) mirtDeleteShareFolder(a.path, _shareRoot);
}

void MirtPendingShareNotifier::clearSkipped() {
    MirtPendingShare next = state();
    next.skipped = 0;
    setState(std::move(next));
}

// Matches by path: with a, b and c pending, handing off a and c leaves b. The new state starts
// empty, so the skipped count returns to 0 as well.
void MirtPendingShareNotifier::handOff(const QList<ChatLocalAttachment>& attachments) {
    QSet<QString> gone;
    for (const auto& a : attachments) gone.insert(a.path);
    MirtPendingShare next;
    for (const auto& a : state().attachments) {
        if (!gone.contains(a.path)) next.attachments.append(a);
    }
    setState(std::move(next));
}

const NotifierProvider<MirtPendingShareNotifier> mirtPendingShareProvider(
    u"mirtPendingShareProvider"_s, [](Ref ref) {
        return std::make_shared<MirtPendingShareNotifier>(ref.watch(mirtSharePlatformProvider),
                                                          ref.watch(mirtShareRootProvider));
    });

QString mirtShareSummary(const QList<ChatLocalAttachment>& attachments) {
    if (attachments.isEmpty()) return {};
    if (attachments.size() == 1) return attachments.first().name;
    // Zero groups are left out: two images and a PDF give "2 張圖片、1 個檔案".
    int images = 0, videos = 0, others = 0;
    for (const auto& a : attachments) {
        if (mirtIsImageMime(a.mime)) {
            ++images;
        } else if (a.mime.toLower().startsWith(u"video/"_s)) {
            ++videos;
        } else {
            ++others;
        }
    }
    QStringList parts;
    if (images) parts << QString::number(images) + u" 張圖片"_s;
    if (videos) parts << QString::number(videos) + u" 部影片"_s;
    if (others) parts << QString::number(others) + u" 個檔案"_s;
    return parts.join(u"、"_s);
}

bool mirtShouldOpenShare(bool signedIn, const QString& path) {
    // Compared as whole paths, so an empty path, as when the router gives none, does not block
    // opening.
    static const QStringList kNot = {u"/share"_s, u"/splash"_s, u"/login"_s, u"/forbidden"_s};
    return signedIn && !kNot.contains(path);
}

const Provider<std::shared_ptr<MirtShareRouter>> mirtShareRouterProvider(
    u"mirtShareRouterProvider"_s, [](Ref) { return std::shared_ptr<MirtShareRouter>(); });

const Provider<bool> mirtShareAuthenticatedProvider(u"mirtShareAuthenticatedProvider"_s, [](Ref ref) {
    // A reload keeps the previous session as its data, so the last known value decides.
    const auto session = ref.watch(authProvider).valueOrNull();
    // No session yet counts as not signed in.
    return session && session->isAuthenticated();
});
