/*
 * Runs the message-to-task dialog as a coroutine and shows its outcome in a snack bar whose action
 * opens the new task's page. The dialog hands its result back through a shared optional, while the
 * link is checked when the action is pressed, not when the notice appears. Widgets are held by
 * QPointer across each wait, because they can be destroyed meanwhile.
 */
#include "features/todos/mirt_message_to_task.h"

#include "features/todos/mirt_message_to_task_dialog.h"

#include "core/widgets/overlays/snack_bar.h"
#include "features/chat/logic/chat_error_report.h"
#include "features/chat/models/mirt_file_url.h"
#include "features/chat/views/mirt_chat_ui_services.h"
#include "foundation/async/spawn.h"

#include <QtCore/QPointer>
#include <QtCore/QUrl>

using namespace Qt::StringLiterals;

QCoro::Task<std::optional<MirtMessageToTaskRes>> showMirtMessageToTaskDialog(QWidget* contextWidget,
                                                                             ProviderContainerHandle container,
                                                                             MirtMessageView message,
                                                                             std::optional<qint64> boardId) {
    const QPointer<QWidget> context(contextWidget);
    auto* c = container.get();
    if (!context || !c) co_return std::nullopt;
    // Shared with the dialog, which fills it before finishing with yes; this frame's own reference
    // keeps it readable even if the dialog is already gone.
    auto out = std::make_shared<std::optional<MirtMessageToTaskRes>>();
    auto* dialog = new MirtMessageToTaskDialog(context, *c, std::move(message), boardId, out);
    auto asking = dialog->ask();
    const auto answer = co_await std::move(asking);
    if (answer != MirtDialogResult::yes) co_return std::nullopt;
    co_return std::optional<MirtMessageToTaskRes>(*out);
}

std::optional<QUrl> mirtTaskLinkToOpen(const QString& link) {
    // The link comes from the server: only a web page on a host is opened, never a file, a
    // mail address or another program's scheme.
    const auto absolute = mirtAbsoluteUrl(link);
    if (!absolute || absolute->isEmpty() || !mirtIsWebUrl(*absolute)) return std::nullopt;
    // Strict parsing makes a malformed address invalid instead of repairing it, so the check below
    // drops it.
    QUrl url(*absolute, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"http"_s && scheme != u"https"_s)) return std::nullopt;
    return url;
}

namespace {

// The arguments are taken by value so that they live in the coroutine's frame until the opener
// answers.
QCoro::Task<void> mirtOpenTaskLink(QPointer<MirtSnackBarHost> host, ProviderContainerHandle container, QString link) {
    const auto url = mirtTaskLinkToOpen(link);
    bool opened = false;
    if (auto* c = container.get(); c && url) {
        const auto open = c->read(mirtUrlOpenerProvider);
        try {
            auto opening = open(*url);
            opened = co_await std::move(opening);
        } catch (...) {
            reportChatError(std::current_exception(), QString(), u"開啟札沃任務連結失敗"_s);
            opened = false;
        }
    }
    // A rejected link, a lost container, an opener that returns false and an exception all end
    // here with the same notice.
    if (!opened && host) host->show(MirtSnackBarSpec(u"無法開啟連結"_s), MirtSnackBarMode::replace);
}

}  // namespace

void showMirtMessageToTaskResult(QWidget* context, ProviderContainerHandle container, const MirtMessageToTaskRes& result) {
    auto* host = context ? MirtSnackBarHost::nearest(context) : nullptr;
    if (!host) return;
    const QPointer<MirtSnackBarHost> hostRef(host);
    const QString link = result.url;
    auto spec = MirtSnackBarSpec(mirtMessageToTaskNotice(result)).withKey(u"toTaskResult"_s).withAction(u"開啟"_s, [hostRef, container, link] {
        mirtSpawn(mirtOpenTaskLink(hostRef, container, link), u"taskLink"_s);
    });
    host->show(std::move(spec), MirtSnackBarMode::replace);
}
