/*
 * Keeps a stack of the widgets opened over a host widget and closes them from the top down. The
 * host carries a pointer to the stack in a dynamic property, which of() finds by walking up the
 * parents. Entries are weak, so widgets destroyed elsewhere drop out at the next prune.
 */
#include "features/call/screens/mirt_call_layer_nav.h"

#include "core/widgets/overlays/mirt_bottom_sheet.h"

#include <QtCore/QVariant>
#include <QtWidgets/QDialog>

#include <algorithm>

namespace {
constexpr const char* kCallLayerNavProperty = "mirtCallLayerNav";
}  // namespace

MirtCallLayerNav::~MirtCallLayerNav() { closeAll(); }

MirtCallLayerNav* MirtCallLayerNav::of(QWidget* inside) {
    for (QWidget* w = inside; w; w = w->parentWidget()) {
        const QVariant v = w->property(kCallLayerNavProperty);
        // The nearest widget with the property ends the search.
        if (v.isValid()) return qobject_cast<MirtCallLayerNav*>(v.value<QObject*>());
    }
    return nullptr;
}

void MirtCallLayerNav::attachTo(QWidget* host) {
    host->setProperty(kCallLayerNavProperty, QVariant::fromValue(static_cast<QObject*>(this)));
}

void MirtCallLayerNav::track(QWidget* opened) {
    if (opened) _open.emplace_back(opened);
}

void MirtCallLayerNav::prune() const {
    _open.erase(std::remove_if(_open.begin(), _open.end(), [](const QPointer<QWidget>& w) { return !w; }),
                _open.end());
}

bool MirtCallLayerNav::canPop() const {
    prune();
    return !_open.empty();
}

bool MirtCallLayerNav::pop() {
    prune();
    if (_open.empty()) return false;
    QPointer<QWidget> top = _open.back();
    // Removed before it is closed, so that a pop() or closeAll() called during the closing does
    // not meet the same widget again.
    _open.pop_back();
    closeOne(top);
    return true;
}

void MirtCallLayerNav::closeAll() {
    while (pop()) {
    }
}

void MirtCallLayerNav::closeOne(QWidget* opened) {
    if (auto* sheet = qobject_cast<MirtBottomSheet*>(opened)) {
        sheet->finish(std::nullopt);
    } else if (auto* dialog = qobject_cast<QDialog*>(opened)) {
        dialog->reject();
    } else if (opened) {
        opened->close();
    }
}
