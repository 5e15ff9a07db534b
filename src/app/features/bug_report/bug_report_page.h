#pragma once

#include "features/bug_report/bug_report_config.h"

#include <QCoro/QCoroTask>
#include <QtCore/QStringList>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

class BugReportService;
struct BugReportResult;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QBoxLayout;
class QWidget;

// The report form ("bugReportPage"): type, title, description, for bugs an error message, up to
// three screenshots (picked or pasted) and the device information; "送出回報" uploads the
// screenshots one by one and submits. Ctrl+V anywhere on the page also pastes a screenshot when
// the clipboard holds no text; the key still reaches the focused field.
class BugReportPage final : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxScreenshots = 3;

    // close: leaves the page after a successful report.
    BugReportPage(BugReportConfig config, std::function<void()> close, QWidget* parent = nullptr);
    ~BugReportPage() override;

    const QStringList& screenshots() const { return _screenshots; }
    QString type() const { return _type; }
    bool submitting() const { return _submitting; }
    // The user's text for a failed submission; the service's own message only goes to the console.
    QString failMessage(const BugReportResult& result) const;

    QCoro::Task<void> submit();
    QCoro::Task<void> pasteImage(bool fromShortcut = false);
    QCoro::Task<void> pickImage();
    void removeImage(int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void loadDeviceInfo();
    void setType(const QString& type);
    void showMsg(const QString& message, const QString& mode);
    bool validate();
    void renderScreenshots();
    bool isCurrentPage() const;

    BugReportConfig _config;
    std::function<void()> _close;
    std::shared_ptr<BugReportService> _service;
    QString _type = QStringLiteral("bug");
    QStringList _screenshots;
    bool _submitting = false;
    bool _picking = false;
    bool _pasting = false;

    QPushButton* _bugSegment;
    QPushButton* _featureSegment;
    QLineEdit* _title;
    QLabel* _titleError;
    QPlainTextEdit* _description;
    QWidget* _errorBox;
    QPlainTextEdit* _errorMessage;
    QWidget* _thumbnails;
    QBoxLayout* _thumbnailRow;
    QWidget* _screenshotButtons;
    QLabel* _deviceInfo;
    QPushButton* _submit;
};
