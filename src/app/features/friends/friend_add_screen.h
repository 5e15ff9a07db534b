#pragma once

#include "features/friends/models/mirt_friend_models.h"
#include "foundation/state/container_handle.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <optional>

class MirtAvatar;
class MirtSpinner;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

// "/friends/add": the user types someone's friend code, sees whom it belongs to and sends a
// request, or accepts the one that person sent. Every edit of the field outdates a lookup in
// flight (a sequence number), so its answer, even a failure, is dropped and "查詢" works again
// at once. A code from the route (a friend link) is looked up once after the first frame.
class FriendAddScreen final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCodeLimit = 16;

    FriendAddScreen(ProviderContainer& container, std::optional<QString> code, QWidget* parent = nullptr);
    ~FriendAddScreen() override;

    const std::optional<QString>& code() const { return _code; }
    QLineEdit* field() const { return _field; }
    bool isLooking() const { return _looking; }
    bool isBusy() const { return _busy; }
    const std::optional<MirtFriendLookupRes>& result() const { return _result; }
    const std::optional<QString>& error() const { return _error; }

private:
    void edited();
    void lookup();
    void send();
    void accept();
    void render();
    void renderPreview();
    static QCoro::Task<void> runLookup(QPointer<FriendAddScreen> self, QString code, int sequence);
    static QCoro::Task<void> runSend(QPointer<FriendAddScreen> self, QString code);
    static QCoro::Task<void> runAccept(QPointer<FriendAddScreen> self, qint64 requestId);

    ProviderContainerHandle _container;
    std::optional<QString> _code;
    bool _looking = false;
    bool _busy = false;
    std::optional<MirtFriendLookupRes> _result;
    std::optional<MirtFriendLookupRes> _shownResult;
    std::optional<QString> _error;
    int _sequence = 0;

    QLineEdit* _field;
    QLabel* _errorLabel;
    QPushButton* _lookupButton;
    MirtSpinner* _lookupSpinner;
    QWidget* _preview;
    MirtAvatar* _avatar = nullptr;
    QLabel* _name;
    QStackedWidget* _relation;
    QPushButton* _sendButton;
    QPushButton* _acceptButton;
    QLabel* _relationText;
};
