#pragma once

#include "features/friends/models/mirt_friend_models.h"
#include "foundation/state/container_handle.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;
class WatchScope;

// The QR code of a text, black square modules on a white rounded panel in either theme, at
// error correction L; a text no code can hold shows "無法取得好友碼" on the panel instead.
class FriendQrView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSide = 220;

    explicit FriendQrView(QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return _text; }
    // One pixel per module; null when the text could not become a code.
    const QImage& code() const { return _code; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _text;
    QImage _code;
};

// "/friends/code": the user's own friend code as text and QR code, copied or reset from here.
// Once a code is known it stays shown through reloads and failed reloads, so a reset shows the
// old code until the new one has been fetched.
class MyFriendCodeScreen final : public QWidget {
    Q_OBJECT
public:
    explicit MyFriendCodeScreen(ProviderContainer& container, QWidget* parent = nullptr);
    ~MyFriendCodeScreen() override;

    const std::optional<MirtFriendCodeRes>& shownCode() const { return _known; }
    FriendQrView* qr() const { return _qr; }
    bool isResetting() const { return _resetting; }

private:
    void render();
    void copy();
    static QCoro::Task<void> runReset(QPointer<MyFriendCodeScreen> self);

    ProviderContainerHandle _container;
    std::optional<MirtFriendCodeRes> _known;
    bool _resetting = false;
    QStackedWidget* _stack;
    QWidget* _loading;
    QWidget* _failed;
    QWidget* _codePage;
    FriendQrView* _qr;
    QLabel* _codeText;
    QPushButton* _copy;
    QPushButton* _reset;
    std::unique_ptr<WatchScope> _scope;
};
