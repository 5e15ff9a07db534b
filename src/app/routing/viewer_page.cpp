/*
 * Hosts the media viewer as a page and decides which operations it gets. The watch scope calls
 * render again when something it watches changes; each run collects fresh parameters from the
 * arguments and the providers, then either creates the viewer or updates the one already there.
 * Rotate and send stay unset when the arguments, the room's permission or a missing repository
 * rule them out. The callbacks hold their own copies or weak references, so they do not depend on
 * this page staying alive.
 */
#include "routing/viewer_page.h"

#include "core/providers/mirt_page_navigator.h"
#include "core/widgets/pages/mirt_route_visibility.h"
#include "features/chat/platform/mirt_save_path_picker.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/views/message/message_content.h"
#include "features/chat/views/mirt_chat_ui_services.h"
#include "features/chats/conversation/conversation_providers.h"
#include "features/viewer/media_viewer_screen.h"
#include "foundation/errors/mirt_error.h"
#include "foundation/state/watch_scope.h"

#include <QtCore/QPointer>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Parameters are taken by value because they live in the coroutine's frame across the wait;
// references to a caller's locals could dangle. A missing owner throws inside the coroutine, so it
// shows up as a failed task and not at the call.
QCoro::Task<void> rotateOwned(std::shared_ptr<MirtChatRepository> repository,
                              std::optional<QString> owner, QString fileId, int degrees) {
    if (!owner) throw MirtError(u"找不到附件所屬訊息"_s);
    auto rotation = repository->rotateImage(*owner, fileId, degrees);
    co_await std::move(rotation);
}

// The edited image goes out as a message of its own; the outbox takes it from here.
QCoro::Task<void> sendEdited(std::shared_ptr<MirtChatRepository> repository, qint64 roomId,
                             ChatLocalAttachment attachment) {
    MirtSendRequest request;
    request.attachments = {std::move(attachment)};
    auto sending = repository->send(roomId, std::move(request));
    co_await std::move(sending);
}

}  // namespace

ViewerPage::ViewerPage(ProviderContainer& container, ViewerArgs args, QWidget* parent)
    : QWidget(parent), _args(std::move(args)) {
    setObjectName(u"ViewerPage"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The scope has to exist before the first render, which watches through it.
    _scope = std::make_unique<WatchScope>(this, container, [this] { render(); });
    render();
}

ViewerPage::~ViewerPage() = default;

void ViewerPage::render() {
    const auto repository = _scope->watch(mirtChatRepositoryProvider);
    const ViewerArgs args = _args;
    // One message id covers each file; without it the owner is looked up per file, and a file
    // absent from the map has none.
    const auto ownerOf = [args](const QString& fileId) -> std::optional<QString> {
        if (args.messageId) return args.messageId;
        if (args.fileMessageIds && args.fileMessageIds->contains(fileId)) {
            return args.fileMessageIds->value(fileId);
        }
        return std::nullopt;
    };
    // Without a message id, one rotatable file is enough to offer rotation, and canRotateFile
    // below answers for the single file: with only "b" in the set it is false for "a".
    const bool rotationAllowed =
        args.messageId ? args.canRotate
                       : !args.rotatableFileIds.value_or(QSet<QString>()).isEmpty();

    MediaViewerParams params;
    params.files = args.files;
    params.index = args.index;
    params.messageId = args.messageId;
    params.fileMessageIds = args.fileMessageIds;
    if (repository) params.messageUpdates = repository->messageUpdates();
    if (!args.messageId) {
        const QSet<QString> rotatable = args.rotatableFileIds.value_or(QSet<QString>());
        params.canRotateFile = [rotatable](const MirtFileRef& file) {
            return rotatable.contains(file.id);
        };
    }
    if (repository && rotationAllowed) {
        params.rotate = [repository, ownerOf](QString fileId, int degrees) {
            return rotateOwned(repository, ownerOf(fileId), std::move(fileId), degrees);
        };
    }
    // roomId is tested before it is dereferenced, and the room's permission is watched only when
    // the earlier conditions hold.
    if (repository && args.canSend && args.roomId &&
        _scope->watch(mirtRoomCanSendProvider(*args.roomId))) {
        const qint64 roomId = *args.roomId;
        params.send = [repository, roomId](QByteArray bytes, QString fileName) {
            return mirtSendBytesAsAttachment(
                std::move(bytes), std::move(fileName),
                [repository, roomId](ChatLocalAttachment attachment) {
                    return sendEdited(repository, roomId, std::move(attachment));
                });
        };
    }

    const auto services = _scope->watch(mirtBubbleServicesProvider);
    if (services) params.loader = services->mediaLoader;
    params.pickSavePath = _scope->watch(mirtSavePathPickerProvider);
    params.openUrl = _scope->watch(mirtUrlOpenerProvider);
    // Becomes null when the page is deleted, so a late call answers false instead of touching it.
    QPointer<ViewerPage> self(this);
    params.isCurrentRoute = [self] { return self && MirtRouteVisibilityEvent::isVisible(self); };
    const std::weak_ptr<MirtPageNavigator> navigator = _scope->watch(mirtPageNavigatorProvider);
    params.popRoute = [navigator] {
        const auto n = navigator.lock();
        // An unset canPop counts as permission; a lost navigator or an unset pop makes this do
        // nothing.
        if (n && n->pop && (!n->canPop || n->canPop())) n->pop();
    };

    // The viewer keeps its pages, position and turns; a change of the container brings new
    // operations only.
    if (_viewer) {
        _viewer->updateParams(std::move(params));
        return;
    }
    _viewer = new MediaViewerScreen(std::move(params), this);
    layout()->addWidget(_viewer);
}
