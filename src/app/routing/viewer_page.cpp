#include "routing/viewer_page.h"

#include "features/chat/providers/chat_repository_providers.h"
#include "features/chats/conversation/conversation_providers.h"
#include "features/viewer/media_viewer_screen.h"
#include "foundation/errors/mirt_error.h"
#include "foundation/state/watch_scope.h"

#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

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
    _scope = std::make_unique<WatchScope>(this, container, [this] { render(); });
    render();
}

ViewerPage::~ViewerPage() = default;

void ViewerPage::render() {
    const auto repository = _scope->watch(mirtChatRepositoryProvider);
    const ViewerArgs args = _args;
    const auto ownerOf = [args](const QString& fileId) -> std::optional<QString> {
        if (args.messageId) return args.messageId;
        if (args.fileMessageIds && args.fileMessageIds->contains(fileId)) {
            return args.fileMessageIds->value(fileId);
        }
        return std::nullopt;
    };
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

    delete _viewer;
    _viewer = new MediaViewerScreen(std::move(params), this);
    layout()->addWidget(_viewer);
}
