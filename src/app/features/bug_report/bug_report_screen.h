#pragma once

#include "foundation/state/container_handle.h"

#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

class ProviderContainer;
class QVBoxLayout;
class WatchScope;

// The bug-report screen ("bugReportScreen"): checks that the signed-in account can report (an
// e-mail on file) and shows the form, or the reason it cannot. back leaves the screen (after a
// report too); by default the full-window page it lies in is finished, else the router pops.
class BugReportScreen final : public QWidget {
    Q_OBJECT
public:
    BugReportScreen(ProviderContainer& container, QString apiKey, std::function<void()> back = {},
                    QWidget* parent = nullptr);
    ~BugReportScreen() override;

    // The key built into the app is not blank.
    static bool isConfigured();
    // The trimmed name, else the e-mail.
    static QString reporterName(const QString& name, const QString& email);

    // The one loading overlay of the process (none while nothing loads).
    static QWidget* loadingOverlay();
    static void showLoading(QWidget* context);
    static void hideLoading();
    // "送出失敗" with the message and "確定".
    static void showErrorDialog(QWidget* context, const QString& message);

private:
    void render();
    void leave();

    ProviderContainerHandle _container;
    QString _apiKey;
    std::function<void()> _back;
    std::unique_ptr<WatchScope> _scope;
    QVBoxLayout* _layout;
    QWidget* _body = nullptr;
    QString _shownKey;  // what the body shows now
};
