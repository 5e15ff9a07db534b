#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <vector>

class QWidget;

// The call layer's own navigation: the sheets and dialogs opened from the call screen. They are
// windows' layers of their own, so the layer keeps them here to close the topmost on the back
// action and all of them when it goes.
class MirtCallLayerNav final : public QObject {
    Q_OBJECT
public:
    explicit MirtCallLayerNav(QObject* parent = nullptr) : QObject(parent) {}
    ~MirtCallLayerNav() override;

    // The navigation of the layer around inside, or null outside a call layer.
    static MirtCallLayerNav* of(QWidget* inside);
    // Marks host (the layer) as holding this navigation.
    void attachTo(QWidget* host);

    // A sheet (MirtBottomSheet) or dialog (QDialog) opened from the layer.
    void track(QWidget* opened);
    bool canPop() const;
    // Closes the topmost; whether there was one.
    bool pop();
    // Closes every one still open.
    void closeAll();

private:
    void prune() const;
    static void closeOne(QWidget* opened);

    mutable std::vector<QPointer<QWidget>> _open;
};
