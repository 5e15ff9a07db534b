#pragma once

#include "features/chat/logic/chat_status.h"
#include "foundation/state/container_handle.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtWidgets/QAbstractButton>

#include <memory>
#include <optional>

class MirtSpinner;
class QLabel;
class WatchScope;

// The signed-in user's presence beside the chat list's title: an outlined pill with the dot and
// label (the offline form while the connection is lost), opening a menu of the six states and
// the status-text editor. Picking a state sends the state alone, so the server keeps the text.
// One save at a time; nothing shows while signed out.
class MirtMyStatusBadge final : public QAbstractButton {
    Q_OBJECT
public:
    explicit MirtMyStatusBadge(ProviderContainer& container, QWidget* parent = nullptr);
    ~MirtMyStatusBadge() override;

    bool isSaving() const { return _saving; }
    std::optional<MirtPresence> shownPresence() const { return _shown; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void render();
    void setSaving(bool saving);
    static QCoro::Task<void> openMenu(QPointer<MirtMyStatusBadge> self);
    static QCoro::Task<void> save(QPointer<MirtMyStatusBadge> self, MirtUserState state, std::optional<QString> text);

    ProviderContainerHandle _container;
    bool _saving = false;
    bool _menuOpen = false;
    std::optional<bool> _disconnected;
    std::optional<MirtPresence> _shown;
    QWidget* _dot;
    MirtSpinner* _spinner;
    QLabel* _label;
    QLabel* _arrow;
    std::unique_ptr<WatchScope> _scope;
};
