#pragma once

#include <QtWidgets/QWidget>

#include <memory>

class ProviderContainer;
class WatchScope;

// The signed-in user's presence as a small dot beside a title. Stands in with the presence
// map's entry for the user until the status settings build the full badge and its menu.
class MirtMyStatusBadge : public QWidget {
    Q_OBJECT
public:
    explicit MirtMyStatusBadge(ProviderContainer& container, QWidget* parent = nullptr);
    ~MirtMyStatusBadge() override;

    QSize sizeHint() const override { return {14, 14}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::unique_ptr<WatchScope> _scope;
};
