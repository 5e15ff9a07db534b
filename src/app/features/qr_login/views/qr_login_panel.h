#pragma once

#include "features/qr_login/logic/qr_login_controller.h"

#include <QtCore/QPointer>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <memory>
#include <optional>

class ProviderContainer;
class QFrame;
class QLabel;
class QVBoxLayout;
class Subscription;

// The login page's QR sign-in: a 240 by 240 box above a caption, following its controller.
// Starts a login when created and abandons it when removed. A countdown tick changes only its
// own line: the code's image is made once per code and the scanner's name is laid out once.
class QrLoginPanel : public QWidget {
    Q_OBJECT
public:
    explicit QrLoginPanel(ProviderContainer& container, QWidget* parent = nullptr);
    ~QrLoginPanel() override;

    QrLoginController& controller() const { return *_controller; }

private:
    void render();
    void rebuild(const QrLoginViewState& s);
    QWidget* codeOrError(const QrLoginViewState& s);

    std::shared_ptr<QrLoginController> _controller;
    std::unique_ptr<Subscription> _changes;
    QFrame* _box;
    QVBoxLayout* _boxLayout;
    QWidget* _caption;
    QVBoxLayout* _captionLayout;
    // What was last built, with the countdown left out.
    std::optional<QrLoginViewState> _built;
    QPointer<QLabel> _countdown;
    QString _codeText;
    QImage _codeImage;
};
