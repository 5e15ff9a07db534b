/*
 * Connects incoming shares to the share page. Platform callbacks, app resumes and start-up run
 * poll(), which fills the pending-share state; changes of that state and of the route run
 * scheduleCheck(). check() then compares the pending items, the current path and the path it saw
 * last to decide whether to report, open or discard. _openWanted remembers an arrival until the
 * page can be opened.
 */
#include "features/share/mirt_share_listener.h"

#include "core/widgets/adapters/platform_adapters.h"
#include "core/widgets/overlays/snack_bar.h"
#include "features/share/mirt_share_platform.h"
#include "features/share/share_providers.h"
#include "foundation/async/spawn.h"
#include "foundation/state/provider_container.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>

using namespace Qt::StringLiterals;

MirtShareListener::MirtShareListener(ProviderContainer& container, QWidget* parent)
    : MirtWrapperWidget(parent), _container(container.handle()) {
    setObjectName(u"shareListener"_s);
    const QPointer<MirtShareListener> self(this);
    if (auto adapters = container.read(mirtPlatformAdaptersProvider); adapters && adapters->lifecycle) {
        _lifecycle = adapters->lifecycle->changes().listen([self](const std::optional<MirtAppLifecycleState>& state) {
            if (self && state == MirtAppLifecycleState::resumed) self->poll();
        });
    }
    _router = container.read(mirtShareRouterProvider);
    if (_router && _router->changes) {
        _routes = _router->changes().listen([self](const int&) {
            if (self) self->scheduleCheck();
        });
    }
    _pending = container.listen(mirtPendingShareProvider,
                                [self](const std::optional<MirtPendingShare>& previous, const MirtPendingShare& next) {
                                    if (self) self->onPending(previous ? &*previous : nullptr, next);
                                });
    _platform = container.read(mirtSharePlatformProvider);
    if (_platform) {
        _platform->setOnShared([self] {
            if (self) self->poll();
        });
    }
    // Comes last, so the pending listener is already in place for what this first poll brings.
    poll();
}

MirtShareListener::~MirtShareListener() {
    _lifecycle.cancel();
    _routes.cancel();
    _pending.cancel();
    // The platform is shared and may outlive this widget, so its callback is taken back.
    if (_platform) _platform->setOnShared({});
}

void MirtShareListener::poll() {
    auto* container = _container.get();
    if (!container || container->isDisposed()) return;
    mirtSpawn(container->notifier(mirtPendingShareProvider)->poll(), u"share poll"_s);
}

void MirtShareListener::onPending(const MirtPendingShare* previous, const MirtPendingShare& next) {
    // Only growth asks for the page: going from 2 to 3 attachments does, while a hand-off or a
    // cleared skip count does not. No previous state counts as 0.
    if (next.attachments.size() > (previous ? previous->attachments.size() : 0)) _openWanted = true;
    scheduleCheck();
}

void MirtShareListener::scheduleCheck() {
    if (_checkScheduled) return;
    _checkScheduled = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before check(), so a change that check() itself makes can schedule another one.
        _checkScheduled = false;
        check();
    });
}

void MirtShareListener::check() {
    auto* container = _container.get();
    if (!container || container->isDisposed()) return;
    auto pending = container->notifier(mirtPendingShareProvider);
    // Told here only when nothing usable arrived; with attachments pending the count is left in
    // the state.
    if (pending->state().attachments.isEmpty() && pending->state().skipped > 0) {
        if (auto* host = MirtSnackBarHost::nearest(this)) host->show(MirtSnackBarSpec(u"無法讀取分享的內容"_s));
        pending->clearSkipped();
    }
    const QString path = _router && _router->path ? _router->path() : QString();
    // Found by comparing two successive checks, so _lastPath is updated before any of the returns
    // below.
    const bool leftSharePage = _lastPath == u"/share"_s && path != u"/share"_s;
    _lastPath = path;
    if (pending->state().attachments.isEmpty()) {
        _openWanted = false;
        return;
    }
    // Going from /share to another page drops the items, unless newer ones still want the page.
    if (leftSharePage && !_openWanted) {
        pending->discard();
        return;
    }
    // While signed out or on an excluded page _openWanted stays set, and a later check tries
    // again.
    if (_openWanted && _router && _router->push && mirtShouldOpenShare(container->read(mirtShareAuthenticatedProvider), path)) {
        _openWanted = false;
        _router->push(u"/share"_s);
        // Where we went now, so that a back before the next check still counts as leaving.
        _lastPath = _router->path ? _router->path() : QString();
    }
}
