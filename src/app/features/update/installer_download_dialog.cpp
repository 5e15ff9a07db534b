/*
 * Runs an installer download behind a modal dialog and turns its end into an
 * InstallerDownloadResult. The constructor builds the normal and failure widgets together and
 * starts runDownload, which feeds onProgress and finally calls closeWith or showFailure.
 * runDownload is detached and can outlive the dialog, so it reaches the dialog through a QPointer
 * and works with its own copy of the cancel token. The result lives in a shared pointer, letting
 * show() read it after the dialog is gone.
 */
#include "features/update/installer_download_dialog.h"

#include "core/config/theme/app_theme.h"
#include "core/utils/error_reporter.h"
#include "foundation/async/async_utils.h"
#include "foundation/async/spawn.h"
#include "foundation/console/console.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// QProgressBar takes int values, which byte counts above 2 GiB would overflow; progress is scaled
// to this range instead, so 5 MB of 10 MB becomes 500.
constexpr int kProgressSteps = 1000;

// Rethrowing is how the type behind an exception_ptr is found. The pointer must not be null, here
// and in isTransferError; runDownload calls both after checking outcome.error.
bool isCancelledTransfer(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const InstallerTransferError& e) {
        return e.kind() == InstallerTransferError::Kind::cancelled;
    } catch (...) {
        return false;
    }
}

bool isTransferError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const InstallerTransferError&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

InstallerDownloadDialog::InstallerDownloadDialog(QWidget* parent, QString address, QString target,
                                                 InstallerDownloadFn download)
    : MirtDialog(parent, u"installerDownloadDialog"_s, u"正在下載更新"_s),
      _address(std::move(address)), _target(std::move(target)), _download(std::move(download)) {
    const auto& theme = AppTheme::of(parent);
    _title = findChild<QLabel*>(u"installerDownloadDialogTitle"_s);
    _bar = new QProgressBar;
    _bar->setObjectName(u"installerDownloadProgress"_s);
    _bar->setTextVisible(false);
    _bar->setFixedHeight(6);
    // An equal minimum and maximum show a busy bar until a total is known.
    _bar->setRange(0, 0);
    _bar->setStyleSheet(u"QProgressBar { background: %1; border: none; border-radius: 3px; }"
                        " QProgressBar::chunk { background: %2; border-radius: 3px; }"_s.arg(
                            theme.colors.surfaceContainerHighest.name(), theme.colors.primary.name()));
    body()->addWidget(_bar);
    _progressText = new QLabel(formatDownloadProgress(0, 0));
    _progressText->setObjectName(u"installerDownloadProgressText"_s);
    _progressText->setFont(theme.font(AppTextStyle::bodyMedium));
    _progressText->setStyleSheet(u"color: %1;"_s.arg(theme.colors.onSurface.name()));
    body()->addWidget(_progressText);
    _note = new QLabel(u"下載完成後會自動關閉Velkin並安裝新版，安裝完成後重新開啟。"_s);
    _note->setObjectName(u"installerDownloadNote"_s);
    _note->setWordWrap(true);
    _note->setFont(theme.font(AppTextStyle::bodySmall));
    _note->setStyleSheet(u"color: %1;"_s.arg(theme.colors.onSurfaceVariant.name()));
    body()->addWidget(_note);
    _error = new QLabel;
    _error->setObjectName(u"installerDownloadError"_s);
    _error->setWordWrap(true);
    _error->setFont(theme.font(AppTextStyle::bodyMedium));
    _error->setStyleSheet(u"color: %1;"_s.arg(theme.colors.onSurfaceVariant.name()));
    _error->hide();
    body()->addWidget(_error);

    _cancelButton = addButton(u"installerDownloadCancel"_s, u"取消"_s, false, false);
    _closeButton = addButton(u"installerDownloadClose"_s, u"關閉"_s, false, false);
    _browserButton = addButton(u"installerDownloadBrowser"_s, u"改用瀏覽器下載"_s, true, false);
    _closeButton->hide();
    _browserButton->hide();
    connect(_cancelButton, &QPushButton::clicked, this, [this] {
        // Cancelled before closing, so that runDownload finds the token cancelled when it resumes
        // and leaves without a report or the failure form.
        _cancel.cancel(u"使用者取消下載"_s);
        closeWith(InstallerDownloadResult::cancelled);
    });
    connect(_closeButton, &QPushButton::clicked, this, [this] { closeWith(InstallerDownloadResult::cancelled); });
    connect(_browserButton, &QPushButton::clicked, this,
            [this] { closeWith(InstallerDownloadResult::openDownloadPage); });
    // Stays last: a QCoro task runs at once up to its first suspension, so an early progress call
    // or failure may already touch the widgets and buttons above. An empty function starts
    // nothing, which leaves the dialog usable for display alone.
    if (_download) mirtSpawn(runDownload(), u"installer download"_s);
}

InstallerDownloadDialog::~InstallerDownloadDialog() { _cancel.cancel(u"對話框已關閉"_s); }

QCoro::Task<InstallerDownloadResult> InstallerDownloadDialog::show(QWidget* parent, QString address,
                                                                   QString target, InstallerDownloadFn download) {
    auto* dialog = new InstallerDownloadDialog(parent, std::move(address), std::move(target), std::move(download));
    // Taken before the wait, as the dialog may be deleted by the time it ends. The value starts as
    // cancelled, which is what a dialog destroyed without a button press returns.
    auto result = dialog->_result;
    auto asking = dialog->ask();
    co_await std::move(asking);
    co_return *result;
}

// The result is stored before finish(), which may let show() continue. The yes passed on carries
// no meaning; callers read _result.
void InstallerDownloadDialog::closeWith(InstallerDownloadResult result) {
    *_result = result;
    finish(MirtDialogResult::yes);
}

void InstallerDownloadDialog::onProgress(qint64 received, qint64 total) {
    // _received is the value last painted, not the last one reported. Skipped calls must leave it
    // alone, or small steps would never add up to a repaint. A changed total repaints regardless.
    if (total == _total && !shouldRepaintProgress(_received, received, total)) return;
    _received = received;
    _total = total;
    if (total <= 0) {
        _bar->setRange(0, 0);
    } else {
        _bar->setRange(0, kProgressSteps);
        // The clamp keeps the bar within its range when more bytes arrive than were announced.
        const double ratio = std::clamp(static_cast<double>(received) / static_cast<double>(total), 0.0, 1.0);
        _bar->setValue(static_cast<int>(ratio * kProgressSteps));
    }
    _progressText->setText(formatDownloadProgress(received, total));
}

// Swaps the progress widgets for the error text and the cancel button for close and browser. It
// does not need a running download.
void InstallerDownloadDialog::showFailure(const QString& text) {
    _failed = true;
    if (_title) {
        _title->setText(u"下載更新失敗"_s);
        setAccessibleName(_title->text());
    }
    _bar->hide();
    _progressText->hide();
    _note->hide();
    _error->setText(text + u"\n\n也可以改用瀏覽器下載安裝檔，下載後執行即可更新。"_s);
    _error->show();
    _cancelButton->hide();
    _closeButton->show();
    _browserButton->show();
}

QCoro::Task<void> InstallerDownloadDialog::runDownload() {
    QPointer<InstallerDownloadDialog> self(this);
    auto token = _cancel;
    auto downloading = mirtCapture(_download(_address, _target, [self](qint64 received, qint64 total) {
        if (self) self->onProgress(received, total);
    }, token));
    const auto outcome = co_await std::move(downloading);
    if (!outcome.error) {
        // A cancel can arrive just as the download succeeds; the result chosen by the cancel
        // button must then not be overwritten.
        if (self && !token.isCancelled()) self->closeWith(InstallerDownloadResult::downloaded);
        co_return;
    }
    // Both tests are needed: the token covers a cancel that surfaced as some other exception, the
    // kind covers a transfer that reports itself cancelled.
    if (token.isCancelled() || isCancelledTransfer(outcome.error)) co_return;
    if (shouldReportDownloadError(outcome.error)) {
        // Transfer errors are reported as InstallerDownloadFailure with a short description; other
        // exceptions go out unchanged.
        const auto reported = isTransferError(outcome.error)
                                  ? std::make_exception_ptr(InstallerDownloadFailure(ErrorReporter::describe(outcome.error)))
                                  : outcome.error;
        auto reporting = ErrorReporter::caught(reported, QString(), u"下載 Windows 安裝檔失敗"_s);
        co_await std::move(reporting);
    } else {
        mirtPrint(u"下載安裝檔失敗："_s + ErrorReporter::describe(outcome.error));
    }
    // The dialog may have gone during either wait, so self is tested again. After a reported error
    // the form appears once the reporting has completed.
    if (self) self->showFailure(describeDownloadError(outcome.error));
}
