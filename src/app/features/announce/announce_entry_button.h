#pragma once

#include "foundation/state/container_handle.h"

#include <QtWidgets/QToolButton>

#include <memory>

class WatchScope;

// The announcements entry of the chat list's title bar: a megaphone with the number of
// announcements waiting for review ("99+" from 100), opening the review tab while any wait.
class AnnounceEntryButton : public QToolButton {
    Q_OBJECT
public:
    explicit AnnounceEntryButton(ProviderContainer& container, QWidget* parent = nullptr);
    ~AnnounceEntryButton() override;

    // What the badge shows; empty when it is hidden.
    QString badgeText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void render();

    ProviderContainerHandle _container;
    std::unique_ptr<WatchScope> _scope;
    int _pending = 0;
};

// The badge of a pending count: n, or "99+" from 100; empty for 0.
QString mirtAnnounceBadgeText(int pending);
