/*
 * Watches a widget's drag events through an event filter and turns them into callbacks with local
 * paths. An accepted enter sets _inside, which the move and leave steps require; leave and drop
 * clear it. Callbacks run through mirtGuard, and events that are not taken return false and go on
 * to the widget.
 */
#include "core/widgets/adapters/file_drop_target.h"

#include "foundation/async/spawn.h"

#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QDropEvent>
#include <QtWidgets/QWidget>

using namespace Qt::StringLiterals;

namespace {
QStringList localFiles(const QMimeData* mime) {
    QStringList paths;
    if (!mime || !mime->hasUrls()) return paths;
    for (const auto& url : mime->urls()) {
        if (url.isLocalFile()) paths.append(url.toLocalFile());
    }
    return paths;
}
}  // namespace

// Being a child of the widget, the target is destroyed with it.
MirtFileDropTarget::MirtFileDropTarget(QWidget* widget, Callbacks callbacks)
    : QObject(widget), _widget(widget), _callbacks(std::move(callbacks)) {
    // Without this Qt sends the widget no drag events, and the filter would see none.
    widget->setAcceptDrops(true);
    widget->installEventFilter(this);
}

bool MirtFileDropTarget::eventFilter(QObject* watched, QEvent* event) {
    if (watched != _widget) return false;
    switch (event->type()) {
    case QEvent::DragEnter: {
        auto* drag = static_cast<QDragEnterEvent*>(event);
        if (localFiles(drag->mimeData()).isEmpty()) return false;
        // Accepting the enter is what makes Qt send the later moves and the drop.
        drag->acceptProposedAction();
        _inside = true;
        if (_callbacks.onEnter) mirtGuard(_callbacks.onEnter, u"file drop enter"_s);
        return true;
    }
    case QEvent::DragMove: {
        if (!_inside) return false;
        static_cast<QDragMoveEvent*>(event)->acceptProposedAction();
        return true;
    }
    case QEvent::DragLeave:
        if (!_inside) return false;
        _inside = false;
        if (_callbacks.onExit) mirtGuard(_callbacks.onExit, u"file drop exit"_s);
        return true;
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const QStringList paths = localFiles(drop->mimeData());
        // Qt sends no leave after a drop, so the state is reset here and onExit is not called.
        _inside = false;
        if (paths.isEmpty()) return false;
        drop->acceptProposedAction();
        if (_callbacks.onDrop) mirtGuard([&] { _callbacks.onDrop(paths); }, u"file drop"_s);
        return true;
    }
    default: return false;
    }
}
