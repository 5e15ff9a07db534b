#pragma once

#include "features/chat/models/mirt_message.h"

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

class MirtViewerPage;
class QVariantAnimation;

// The viewer's pages side by side, one per viewport, built when first seen and found again by
// their keys, so that a page keeps its zoom or player when files before it leave. Pages by a
// horizontal drag (mouse or one finger), handing taps, double taps, pans and zooms to the
// current page.
class MirtViewerPageView final : public QWidget {
    Q_OBJECT
public:
    using MakePage = std::function<MirtViewerPage*(const MirtFileRef& file, QWidget* parent)>;
    explicit MirtViewerPageView(MakePage makePage, QWidget* parent = nullptr);

    // The files and the position to stand on, without a page change report.
    void setFiles(const QList<MirtFileRef>& files, int position);
    void jumpTo(int position);
    // Slides to a position in 200 ms and reports the page change at once.
    void animateTo(int position);

    int position() const { return _position; }
    int count() const { return static_cast<int>(_files.size()); }
    MirtViewerPage* currentPage() { return pageAt(_position); }
    MirtViewerPage* pageAt(int position);
    MirtViewerPage* existingPage(const QString& fileId) const;
    // No slide or drag is under way.
    bool isSettled() const;
    void setSwipeEnabled(bool enabled);
    bool swipeEnabled() const { return _swipeEnabled; }
    int touchCount() const { return static_cast<int>(_touches.size()); }

Q_SIGNALS:
    void pageChanged(int position);
    // Touch points went down or up: the count now and whether the page was settled.
    void touchesChanged(int count, bool settled);

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void press(QPointF at);
    void move(QPointF at);
    void release(QPointF at);
    void cancelDrag();
    void layoutPages();

    MakePage _makePage;
    QList<MirtFileRef> _files;
    QHash<QString, QPointer<MirtViewerPage>> _pages;  // by file id
    int _position = 0;
    double _shift = 0;  // in pages, the viewport's distance from the current page
    bool _swipeEnabled = true;
    QVariantAnimation* _slide;
    std::optional<QPointF> _pressAt;
    QPointF _lastAt;
    bool _dragging = false;
    bool _panning = false;
    QSet<int> _touches;
};
