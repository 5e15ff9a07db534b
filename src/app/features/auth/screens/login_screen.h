#pragma once

#include "foundation/state/container_handle.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

class ProviderContainer;
class WatchScope;
class QLineEdit;
class QLabel;
class QPushButton;
class QToolButton;

// The password dialog: both fields must be filled; the password goes as typed.
class PasswordLoginDialog : public QDialog {
    Q_OBJECT
public:
    explicit PasswordLoginDialog(const QString& initialEmail, QWidget* parent = nullptr);

    QString email() const;     // trimmed
    QString password() const;  // as typed

private:
    void submit();
    void toggleObscure();

    QLineEdit* _email;
    QLineEdit* _password;
    QToolButton* _eye;
    QLabel* _error;
    bool _obscure = true;
};

// Shown while signed out: the QR sign-in always, the identity providers only with the cloud
// services up.
class LoginScreen : public QWidget {
    Q_OBJECT
public:
    explicit LoginScreen(ProviderContainer& container, QWidget* parent = nullptr);
    ~LoginScreen() override;

    bool isBusy() const { return _busy; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void run(std::function<QCoro::Task<void>()> signIn);
    void showPasswordDialog();
    void setBusy(bool busy);
    void renderVersion();
    static QCoro::Task<void> runGuarded(QPointer<LoginScreen> page,
                                        std::function<QCoro::Task<void>()> signIn);

    ProviderContainerHandle _container;  // null once the container has gone
    bool _busy = false;
    bool _dialogOpen = false;
    QString _lastEmail;
    QList<QPushButton*> _providerButtons;
    QWidget* _barrier = nullptr;
    QLabel* _version = nullptr;
    std::unique_ptr<WatchScope> _scope;
};
