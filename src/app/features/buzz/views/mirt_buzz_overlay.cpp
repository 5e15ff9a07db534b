/*
 * Keeps one panel in step with the controller's current alert, by two paths. The state listener
 * runs onState, which records whether an alert is current, marks an outdated panel and shows
 * notices; the watch scope runs render, which deletes, builds or updates the panel. Each render
 * also queues syncBack, which takes or releases the back action to match. Life-cycle changes flow
 * the other way, into the controller's visibility.
 */
#include "features/buzz/views/mirt_buzz_overlay.h"

#include "core/providers/mirt_back_button.h"
#include "core/widgets/adapters/platform_adapters.h"
#include "core/widgets/overlays/snack_bar.h"
#include "core/widgets/root_messenger.h"
#include "features/buzz/mirt_buzz_controller_providers.h"
#include "features/buzz/views/mirt_buzz_panel.h"
#include "foundation/state/watch_scope.h"

#include <QtCore/QMetaObject>

using namespace Qt::StringLiterals;

MirtBuzzOverlay::MirtBuzzOverlay(ProviderContainer& container, QWidget* parent)
    : MirtWrapperWidget(parent), _container(container.handle()) {
    setObjectName(u"buzzOverlay"_s);
    _scope = std::make_unique<WatchScope>(this, container, [this] { render(); });
    render();
    QPointer<MirtBuzzOverlay> self(this);
    try {
        const auto& first = container.read(mirtBuzzControllerProvider);
        // A notice already there when the overlay is built counts as seen and is not shown.
        if (first.notice) _noticeId = first.notice->id;
        // The render above has already queued syncBack, but that runs only from the event loop, so
        // it finds this value set.
        _current = first.current().has_value();
        _states = container.listen(
            mirtBuzzControllerProvider,
            [self](const auto&, const MirtBuzzState& next) {
                if (self) self->onState(next);
            },
            false, [](std::exception_ptr) {});
    } catch (const std::exception&) {
        // No controller: the page shows alone.
    }
    std::shared_ptr<MirtPlatformAdapters> adapters;
    try {
        adapters = container.read(mirtPlatformAdaptersProvider);
    } catch (const std::exception&) {
    }
    if (adapters && adapters->lifecycle) {
        const auto handle = _container;
        _lifecycle = adapters->lifecycle->changes().listen(
            [self, handle](const std::optional<MirtAppLifecycleState>& state) {
                // Not reported yet is no change.
                if (!self || !state) return;
                // The subscription holds a handle, not the container itself, so a change that
                // comes after the container's end is dropped here.
                auto* c = handle.get();
                if (!c) return;
                const bool visible = *state == MirtAppLifecycleState::resumed || *state == MirtAppLifecycleState::inactive;
                try {
                    c->notifier(mirtBuzzControllerProvider)->setVisible(visible);
                } catch (const std::exception&) {
                }
            });
    }
}

// The subscriptions end first, so no state or life-cycle change arrives while the members are
// being torn down.
MirtBuzzOverlay::~MirtBuzzOverlay() {
    _lifecycle.cancel();
    _states.cancel();
    _back.release();
}

void MirtBuzzOverlay::onState(const MirtBuzzState& state) {
    const auto current = state.current();
    // Set here rather than in render, so syncBack goes by the newest state even if the panel has
    // not caught up yet.
    _current = current.has_value();
    // The same alert may end and come back before the next render: it still gets a new panel.
    if (_panel && (!current || current->buzzId != _panel->alert().buzzId)) _panelStale = true;
    if (!state.notice || (_noticeId && *_noticeId == state.notice->id)) return;
    // Recorded before the host is looked up, so each notice gets a single attempt, whether or not
    // a host is there.
    _noticeId = state.notice->id;
    auto* root = mirtRootMessengerKey().currentHost();
    auto* host = root ? MirtSnackBarHost::nearest(root) : nullptr;
    if (!host) return;
    host->show(MirtSnackBarSpec(state.notice->text, true).withKey(u"buzzNotice"_s).withDuration(4000),
               MirtSnackBarMode::queue);
}

void MirtBuzzOverlay::render() {
    auto* c = _container.get();
    if (!c || !_scope) return;
    std::optional<MirtBuzzAlert> current;
    int waiting = 0;
    try {
        const auto state = _scope->watch(mirtBuzzControllerProvider);
        current = state.current();
        waiting = state.waiting();
    } catch (const std::exception&) {
        // Without a controller nothing covers the page.
    }
    // Deleted at once, not later: the QPointer becomes null, and the block below can build the
    // successor in the same pass. If alert 7 ended and came back, the ids match and only the stale
    // flag forces the change.
    if (_panel && (_panelStale || !current || current->buzzId != _panel->alert().buzzId)) delete _panel.data();
    _panelStale = false;
    if (current && !_panel) {
        _panel = new MirtBuzzPanel(*c, *current, waiting, this);
        _panel->setGeometry(rect());
        _panel->show();
        _panel->raise();
        _panel->setFocus();
    }
    // A panel that stays keeps its arming state and scroll position; only the count is renewed.
    if (_panel) _panel->setWaiting(waiting);

    // The back handler follows after the frame, never while the views are being built.
    if (!_syncQueued) {
        // Several renders before the event loop runs share one queued call.
        _syncQueued = true;
        QPointer<MirtBuzzOverlay> self(this);
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (!self) return;
                self->_syncQueued = false;
                self->syncBack();
            },
            Qt::QueuedConnection);
    }
}

void MirtBuzzOverlay::resizeEvent(QResizeEvent* event) {
    MirtWrapperWidget::resizeEvent(event);
    if (_panel) {
        _panel->setGeometry(rect());
        _panel->raise();
    }
}

void MirtBuzzOverlay::syncBack() {
    // Acts only when holding and being current differ, so repeated calls neither hold twice nor
    // release twice.
    if (_current && !_back.held()) {
        auto* c = _container.get();
        if (!c) return;
        // Without it the panel still shows, only unprotected from the back action.
        QPointer<MirtBuzzOverlay> self(this);
        _back.hold(*c, [self] { return self && self->onBack(); });
    } else if (!_current && _back.held()) {
        _back.release();
    }
}

// True tells the dispatcher that the back action was consumed.
bool MirtBuzzOverlay::onBack() const { return _current; }

MirtBuzzPanel* MirtBuzzOverlay::panel() const { return _panel; }
