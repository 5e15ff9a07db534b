/*
 * Brings dropped files and finished screenshots into the open conversation. The constructor wires
 * a drop target to the zone and registers the pane as a screenshot target; the destructor removes
 * that registration. A drop ends the hover, has its files read one after another and sends them
 * together, while a screenshot goes straight to the composer. Callbacks hold guarded pointers,
 * because both sources can call back after the pane has gone.
 */
#include "features/chats/conversation/conversation_drops.h"

#include "core/widgets/adapters/file_drop_target.h"
#include "core/widgets/overlays/snack_bar.h"
#include "features/chat/views/mirt_chat_ui_services.h"
#include "features/chats/composer/chat_composer.h"
#include "features/chats/conversation/conversation_view.h"
#include "features/screenshot/screenshot_targets.h"
#include "foundation/async/async_utils.h"
#include "foundation/async/spawn.h"
#include "foundation/state/provider_container.h"

#include <QtWidgets/QWidget>

using namespace Qt::StringLiterals;

namespace {

// Refusals of every kind look alike to the screenshot tools: they copy the picture instead.
QCoro::Task<void> dropsSendShot(QPointer<ChatComposer> composer, ChatLocalAttachment shot) {
    if (!composer) throw ScreenshotSendRefused();
    auto sending = composer->sendAttachments({std::move(shot)});
    // A false result becomes the same refusal as a missing composer, while an exception from the
    // composer passes on unchanged.
    if (!co_await sending) throw ScreenshotSendRefused();
}

}  // namespace

ConversationDrops::ConversationDrops(QWidget* pane, QWidget* zone, QWidget* layer, ChatComposer* composer,
                                     const ConversationView& view, ProviderContainer& container, qint64 roomId)
    : QObject(pane), _pane(pane), _zone(zone), _layer(layer), _composer(composer), _view(view), _roomId(roomId) {
    QPointer<ConversationDrops> self(this);
    new MirtFileDropTarget(_zone, MirtFileDropTarget::Callbacks{
                                      [self] {
                                          // A locked or read-only room shows no hover, so the user
                                          // is not invited to drop there.
                                          if (!self || self->_view.locked || self->_view.readOnly) return;
                                          self->_hover = true;
                                          self->_layer->setVisible(true);
                                      },
                                      [self] {
                                          if (self) self->endHover();
                                      },
                                      [self](const QStringList& paths) {
                                          if (self) self->onDrop(paths);
                                      }});

    auto target = std::make_shared<ScreenshotTarget>();
    // Shown in its window, whether or not the window itself is: a button session hides the
    // window before it looks for the receiving room.
    target->isActive = [self] { return self && self->_pane && self->_pane->isVisibleTo(self->_pane->window()); };
    // The id is copied into the callback, so it can be answered even after this object is gone.
    target->roomId = [room = _roomId] { return room; };
    target->canSend = [self] { return self && self->screenshotCanSend(); };
    target->roomName = [self] { return self && self->_view.room ? self->_view.room->name : QString(); };
    target->send = [self](ChatLocalAttachment shot) {
        // Without this object a null composer is passed on, which dropsSendShot answers with a
        // refusal.
        return dropsSendShot(self ? self->_composer : QPointer<ChatComposer>(), std::move(shot));
    };
    // The same pointer is kept for the destructor, which needs it to remove exactly this target.
    _screenshotTarget = target;
    _screenshotRegistry = container.read(screenshotTargetRegistryProvider);
    if (_screenshotRegistry) _screenshotRegistry->add(std::move(target));
}

ConversationDrops::~ConversationDrops() {
    if (_screenshotRegistry && _screenshotTarget) _screenshotRegistry->remove(_screenshotTarget);
}

void ConversationDrops::setAccepting(bool accepting) {
    _zone->setAcceptDrops(accepting);
    // A hover in progress would otherwise leave the layer on screen after drops were turned off.
    if (!accepting) endHover();
}

bool ConversationDrops::endHover() {
    // Reads and clears the flag in one step: a first call during a hover returns true, a repeated
    // one false.
    const bool was = std::exchange(_hover, false);
    _layer->hide();
    return was;
}

void ConversationDrops::onDrop(const QStringList& paths) {
    endHover();
    // The drop target is switched off for these rooms; a drop that slips through is ignored.
    if (_view.locked || _view.readOnly) return;
    mirtSpawn(runDrop(QPointer<ConversationDrops>(this), paths), u"conversation file drop"_s);
}

QCoro::Task<void> ConversationDrops::runDrop(QPointer<ConversationDrops> self, QStringList paths) {
    QList<ChatLocalAttachment> attachments;
    for (const QString& path : std::as_const(paths)) {
        // "/tmp/a.png" has its last slash at 4, so the name is "a.png"; a path without a slash is
        // its own name.
        const qsizetype slash = path.lastIndexOf(u'/');
        const QString name = slash < 0 ? path : path.mid(slash + 1);
        // Capturing turns a failed read into a value, so one unreadable file is skipped and the
        // others still go out.
        auto reading = mirtCapture(mirtAttachmentFromPath(path, name));
        const auto read = co_await reading;
        // The pane may have closed during the read, and everything below needs it.
        if (!self || !self->_pane) co_return;
        if (read.error) {
            if (self->_pane->isVisible()) {
                if (auto* host = MirtSnackBarHost::nearest(self->_pane)) {
                    host->show(MirtSnackBarSpec(u"無法讀取「"_s + name + u"」，已略過"_s), MirtSnackBarMode::queue);
                }
            }
            continue;
        }
        attachments.append(*read.value);
    }
    // Files read for a pane that has since been hidden are dropped without a message.
    if (!self->_pane->isVisible() || !self->_composer) co_return;
    auto sending = self->_composer->sendAttachments(std::move(attachments));
    co_await sending;
}

bool ConversationDrops::screenshotCanSend() const {
    // A room that has not loaded yet cannot receive a screenshot, nor can an archived, official or
    // locked one.
    const auto& room = _view.room;
    return room && !room->archivedAt && !room->official && !_view.locked;
}
