/*
 * Looks up on-screen elements by key, walking the visible widgets of one root or of the visible
 * top-level windows. A key is either a widget's objectName or one reported by a widget that
 * implements KeyedHitMap.
 */
#include "core/widgets/key_finder.h"

#include <QtWidgets/QApplication>

namespace {

QWidgetList roots(QWidget* root) {
    if (root) return {root};
    QWidgetList out;
    for (auto* w : QApplication::topLevelWidgets()) {
        if (w->isVisible()) out.append(w);
    }
    return out;
}

QWidgetList visibleTree(QWidget* root) {
    QWidgetList out;
    if (!root->isVisible()) return out;
    out.append(root);
    for (auto* w : root->findChildren<QWidget*>()) {
        // A child window is not added here; when no root is given, roots supplies it as a top of
        // its own.
        if (w->isVisibleTo(root) && !w->isWindow()) out.append(w);
    }
    return out;
}

}  // namespace

MirtKeyHit mirtFindKey(const QString& key, QWidget* root) {
    const auto tops = roots(root);
    for (auto* top : tops) {
        for (auto* w : visibleTree(top)) {
            if (w->objectName() == key) return {w, w->rect(), false};
        }
    }
    // A separate pass, so that a named widget in the last window still wins over a painted element
    // in the first.
    for (auto* top : tops) {
        for (auto* w : visibleTree(top)) {
            if (const auto* map = dynamic_cast<const KeyedHitMap*>(w)) {
                if (const auto r = map->rectOf(key)) return {w, *r, true};
            }
        }
    }
    return {};
}

QStringList mirtVisibleKeys(QWidget* root) {
    QStringList keys;
    for (auto* top : roots(root)) {
        for (auto* w : visibleTree(top)) {
            // Qt gives its internal widgets names such as qt_scrollarea_viewport, which would only
            // clutter the list.
            if (!w->objectName().isEmpty() && !w->objectName().startsWith(u"qt_")) {
                keys.append(w->objectName());
            }
            if (const auto* map = dynamic_cast<const KeyedHitMap*>(w)) keys.append(map->keys());
        }
    }
    return keys;
}
