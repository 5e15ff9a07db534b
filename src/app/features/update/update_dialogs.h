#pragma once

#include "core/widgets/overlays/mirt_dialog.h"
#include "features/update/version_rules.h"

// "有新版本可用": the running and the newest version, the action's hint and the release notes;
// "稍後再說" ("updateDialogLater") closes it, the action ("updateDialogAction") closes it with yes.
// A click outside or Escape closes it too.
class MirtUpdateDialog final : public MirtDialog {
    Q_OBJECT
public:
    MirtUpdateDialog(QWidget* parent, const QString& localVersion, const StoreVersionInfo& info,
                     const QString& hint, const QString& actionLabel);
};

// A spinner and "檢查更新中…" ("versionCheckingDialog"); nothing but the check closes it.
class MirtVersionCheckingDialog final : public MirtDialog {
    Q_OBJECT
public:
    explicit MirtVersionCheckingDialog(QWidget* parent);
    void reject() override {}
};
