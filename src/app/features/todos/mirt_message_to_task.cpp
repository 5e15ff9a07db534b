#include "features/todos/mirt_message_to_task.h"

#include "core/widgets/adapters/platform_adapters.h"
#include "core/widgets/overlays/placeholder_dialog.h"
#include "core/widgets/overlays/snack_bar.h"
#include "features/chat/models/mirt_file_url.h"
#include "foundation/async/spawn.h"

#include <QtCore/QPointer>

using namespace Qt::StringLiterals;

QCoro::Task<std::optional<MirtMessageToTaskRes>> showMirtMessageToTaskDialog(QWidget* contextWidget,
                                                                             MirtMessageView message,
                                                                             std::optional<qint64> boardId) {
    const QPointer<QWidget> context(contextWidget);
    if (!context) co_return std::nullopt;
    QString detail = u"訊息 "_s + message.id;
    if (boardId) detail += u"・看板 "_s + QString::number(*boardId);
    auto* dialog = new MirtPlaceholderDialog(context, u"messageToTaskDialog"_s, u"傳入札沃"_s, detail);
    auto asking = dialog->ask();
    co_await std::move(asking);
    co_return std::nullopt;
}

void showMirtMessageToTaskResult(QWidget* context, ProviderContainerHandle container, const MirtMessageToTaskRes& result) {
    auto* host = context ? MirtSnackBarHost::nearest(context) : nullptr;
    if (!host) return;
    const QUrl url(mirtAbsoluteUrlOrEmpty(result.url));  // the link may be relative to the service
    auto spec = MirtSnackBarSpec(mirtMessageToTaskNotice(result)).withAction(u"開啟"_s, [container, url] {
        ProviderContainer* c = container.get();
        const auto platform = c ? c->read(mirtPlatformAdaptersProvider) : nullptr;
        if (platform && platform->urlOpener) mirtSpawn(platform->urlOpener->openContent(url), u"taskLink"_s);
    });
    host->show(std::move(spec), MirtSnackBarMode::replace);
}
