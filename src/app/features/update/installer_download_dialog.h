#pragma once

#include "core/widgets/overlays/mirt_dialog.h"
#include "features/update/installer_rules.h"
#include "features/update/version_service.h"
#include "foundation/async/cancel_token.h"

#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

// "正在下載更新" ("installerDownloadDialog"): downloads the installer at once and shows its
// progress; "取消" stops it. A failure turns it into "下載更新失敗" with the reason and the way
// out through the browser. Only its own buttons close it; going away stops the transfer.
class InstallerDownloadDialog final : public MirtDialog {
    Q_OBJECT
public:
    InstallerDownloadDialog(QWidget* parent, QString address, QString target, InstallerDownloadFn download);
    ~InstallerDownloadDialog() override;

    // Opens a dialog and completes with how it ended (cancelled when it went away).
    static QCoro::Task<InstallerDownloadResult> show(QWidget* parent, QString address, QString target,
                                                     InstallerDownloadFn download);

    void reject() override {}
    // For the gallery and tests: the failure form with this text.
    void showFailure(const QString& text);
    void onProgress(qint64 received, qint64 total);

private:
    QCoro::Task<void> runDownload();
    void closeWith(InstallerDownloadResult result);

    QString _address;
    QString _target;
    InstallerDownloadFn _download;
    CancelToken _cancel;
    std::shared_ptr<InstallerDownloadResult> _result = std::make_shared<InstallerDownloadResult>(
        InstallerDownloadResult::cancelled);
    qint64 _received = 0;
    qint64 _total = 0;
    bool _failed = false;

    QLabel* _title = nullptr;
    QProgressBar* _bar;
    QLabel* _progressText;
    QLabel* _note;
    QLabel* _error;
    QPushButton* _cancelButton;
    QPushButton* _closeButton;
    QPushButton* _browserButton;
};
