// Files that reach the open conversation without the composer's own buttons: desktop drops and
// finished screenshots. Both go through the composer's sendAttachments.
#include "features/chats/conversation/conversation_pane.h"

#include "core/widgets/overlays/snack_bar.h"
#include "features/chat/views/mirt_chat_ui_services.h"
#include "features/chats/composer/chat_composer.h"
#include "features/screenshot/screenshot_targets.h"
#include "foundation/async/async_utils.h"
#include "foundation/async/spawn.h"
#include "foundation/state/provider_container.h"

using namespace Qt::StringLiterals;

namespace {

// Refusals of every kind look alike to the screenshot tools: they copy the picture instead.
QCoro::Task<void> dropsSendShot(QPointer<ChatComposer> composer, ChatLocalAttachment shot) {
    if (!composer) throw ScreenshotSendRefused();
    auto sending = composer->sendAttachments({std::move(shot)});
    if (!co_await sending) throw ScreenshotSendRefused();
}

}  // namespace

void ConversationPane::onDrop(const QStringList& paths) {
    _dropHover = false;
    _dropLayer->hide();
    // The drop target is switched off for these rooms; a drop that slips through is ignored.
    if (_d.locked || _d.readOnly) return;
    mirtSpawn(runDrop(QPointer<ConversationPane>(this), paths), u"conversation file drop"_s);
}

QCoro::Task<void> ConversationPane::runDrop(QPointer<ConversationPane> pane, QStringList paths) {
    QList<ChatLocalAttachment> attachments;
    for (const QString& path : std::as_const(paths)) {
        const qsizetype slash = path.lastIndexOf(u'/');
        const QString name = slash < 0 ? path : path.mid(slash + 1);
        auto reading = mirtCapture(mirtAttachmentFromPath(path, name));
        const auto read = co_await reading;
        if (!pane) co_return;
        if (read.error) {
            if (pane->isVisible()) {
                if (auto* host = MirtSnackBarHost::nearest(pane)) {
                    host->show(MirtSnackBarSpec(u"無法讀取「"_s + name + u"」，已略過"_s), MirtSnackBarMode::queue);
                }
            }
            continue;
        }
        attachments.append(*read.value);
    }
    if (!pane->isVisible() || !pane->_composer) co_return;
    auto sending = pane->_composer->sendAttachments(std::move(attachments));
    co_await sending;
}

bool ConversationPane::screenshotCanSend() const {
    const auto& room = _d.room;
    return room && !room->archivedAt && !room->official && !_d.locked;
}

void ConversationPane::registerScreenshotTarget() {
    QPointer<ConversationPane> pane(this);
    auto target = std::make_shared<ScreenshotTarget>();
    target->isActive = [pane] { return pane && pane->isVisible(); };
    target->roomId = [pane, room = _roomId] { return pane ? pane->_roomId : room; };
    target->canSend = [pane] { return pane && pane->screenshotCanSend(); };
    target->roomName = [pane] { return pane && pane->_d.room ? pane->_d.room->name : QString(); };
    target->send = [pane](ChatLocalAttachment shot) {
        return dropsSendShot(QPointer<ChatComposer>(pane ? pane->_composer : nullptr), std::move(shot));
    };
    _screenshotTarget = target;
    _screenshotRegistry = _container.read(screenshotTargetRegistryProvider);
    if (_screenshotRegistry) _screenshotRegistry->add(std::move(target));
}

void ConversationPane::unregisterScreenshotTarget() {
    if (_screenshotRegistry && _screenshotTarget) _screenshotRegistry->remove(_screenshotTarget);
}
