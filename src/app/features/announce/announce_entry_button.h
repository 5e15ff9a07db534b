#pragma once

#include <QtWidgets/QToolButton>

class ProviderContainer;

// The announcements entry of the chat list's title bar. Stands in without the pending-review
// badge and without a destination until the announcements subsystem wires both.
class AnnounceEntryButton : public QToolButton {
    Q_OBJECT
public:
    explicit AnnounceEntryButton(ProviderContainer& container, QWidget* parent = nullptr);
};
