#pragma once

#include <QtWidgets/QWidget>

#include <memory>
#include <optional>

class PreferencesStore;
class ProviderContainer;
class SidePaneHandle;
class SidePaneHandleAccessible;

// A side view and a content view with a one-pixel divider between them. The user sets the side
// view's width by dragging the handle over the divider, with the arrow keys or the accessibility
// actions, and resets it with Home, Enter or a double click. The width is kept in the
// preferences store under the caller's key; what is shown always leaves the content its minimum.
class ResizableSidePane : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString storageKey;
        qreal defaultWidth = 340;
        qreal minWidth = 240;
        qreal maxWidth = 560;
        qreal minContentWidth = 360;
        qreal step = 20;
    };

    static inline const QString handleName = QStringLiteral("resizable-side-pane-handle");
    static inline const QString focusIndicatorName =
        QStringLiteral("resizable-side-pane-focus-indicator");
    static inline const QString handleLabel =
        QStringLiteral("清單寬度分隔線，拖曳或方向鍵調整，雙擊還原");

    // Reads the stored width once, from preferencesStoreProvider. Takes ownership of both views.
    ResizableSidePane(ProviderContainer& container, Options options, QWidget* side, QWidget* child,
                      QWidget* parent = nullptr);
    ~ResizableSidePane() override;

    QWidget* side() const { return _side; }
    QWidget* child() const { return _child; }
    // Hands the content view back to the caller (reparented to newParent) and forgets it.
    QWidget* takeChild(QWidget* newParent);

    // The committed width (not limited) and the width shown now.
    qreal committedWidth() const { return _width; }
    qreal displayWidth() const;
    qreal currentMax() const { return _currentMax; }

    // The largest side width that leaves the content its minimum in `available` pixels.
    qreal maxFor(qreal available) const;
    qreal clamp(qreal width) const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    friend class SidePaneHandle;
    friend class SidePaneHandleAccessible;
class SidePaneHandleAccessible;

    void adjust(qreal amount);
    void reset();
    void save(std::optional<qreal> width);
    void dragStart();
    void dragUpdate(qreal dx);
    void dragEnd();
    void dragCancel();
    void relayout();
    bool highlighted() const;

    Options _options;
    std::shared_ptr<PreferencesStore> _store;
    QWidget* _side = nullptr;
    QWidget* _child = nullptr;
    SidePaneHandle* _handle = nullptr;
    QWidget* _dragLayer = nullptr;
    qreal _width = 0;
    qreal _currentMax;
    bool _hovered = false;
    bool _focusHighlighted = false;
    bool _dragging = false;
    qreal _dragStartWidth = 0;
    qreal _dragOffset = 0;
};
