#pragma once

#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtCore/QStringList>
#include <QtWidgets/QWidget>

#include <optional>

// What a widget that paints keyed elements itself (list rows, chips) tells the finder: the rect
// of a key in the widget's own coordinates, while the element is on screen.
class KeyedHitMap {
public:
    virtual ~KeyedHitMap() = default;
    virtual std::optional<QRect> rectOf(const QString& key) const = 0;
    virtual QStringList keys() const = 0;
};

// A keyed element found on screen: a widget of that objectName (rect = the widget's own rect),
// or a painted element of a KeyedHitMap widget (rect in that widget's coordinates).
struct MirtKeyHit {
    QPointer<QWidget> widget;
    QRect rect;
    bool painted = false;

    explicit operator bool() const { return !widget.isNull(); }
    QPoint center() const { return rect.center(); }
};

// Finds a visible keyed element under root, or under every top-level widget when root is null
// (dialogs, menus and popups are windows of their own). Widgets come before painted elements.
MirtKeyHit mirtFindKey(const QString& key, QWidget* root = nullptr);
// Every visible key under root (widgets' objectNames and painted keys), for failure messages.
QStringList mirtVisibleKeys(QWidget* root = nullptr);
