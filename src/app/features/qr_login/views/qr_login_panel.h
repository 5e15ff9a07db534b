#pragma once

#include <QtWidgets/QWidget>

#include <memory>

class ProviderContainer;
class QrLoginController;
class QFrame;
class QVBoxLayout;
class Subscription;

// The login page's QR sign-in: a 240 by 240 box above a caption, following its controller.
// Starts a login when created and abandons it when removed.
class QrLoginPanel : public QWidget {
    Q_OBJECT
public:
    explicit QrLoginPanel(ProviderContainer& container, QWidget* parent = nullptr);
    ~QrLoginPanel() override;

    QrLoginController& controller() const { return *_controller; }

private:
    void render();

    std::shared_ptr<QrLoginController> _controller;
    std::unique_ptr<Subscription> _changes;
    QFrame* _box;
    QVBoxLayout* _boxLayout;
    QWidget* _caption;
    QVBoxLayout* _captionLayout;
};
