#pragma once

#include "foundation/state/container_handle.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <memory>

class SettingsTile;
class WatchScope;

// The settings row of the user's own state and status text; a tap opens the status dialog and
// saves what it gives (the text always sent). Nothing shows while signed out. One save at a time.
class PersonalStatusTile final : public QWidget {
    Q_OBJECT
public:
    explicit PersonalStatusTile(ProviderContainer& container, QWidget* parent = nullptr);
    ~PersonalStatusTile() override;

    bool isSaving() const { return _saving; }

private:
    void render();
    void setSaving(bool saving);
    static QCoro::Task<void> edit(QPointer<PersonalStatusTile> self);

    ProviderContainerHandle _container;
    bool _saving = false;
    SettingsTile* _tile;
    QWidget* _dot;
    std::unique_ptr<WatchScope> _scope;
};
