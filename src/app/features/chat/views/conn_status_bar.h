#pragma once

#include <QtWidgets/QWidget>

class ProviderContainer;

// The strip that says the realtime connection is being made, was lost, or is offline; no
// height while connected or before the first state.
class ConnStatusBar : public QWidget {
    Q_OBJECT
public:
    explicit ConnStatusBar(ProviderContainer& container, QWidget* parent = nullptr);
    ~ConnStatusBar() override;
};
