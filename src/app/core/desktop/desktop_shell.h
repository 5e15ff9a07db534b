#pragma once

#include <QCoro/QCoroTask>

class ProviderContainer;
class QWidget;

// Starts the desktop shell (window bounds, tray, close handling) and shows the main window.
// Never fails: a failure prints "[desktop] 初始化失敗：" with the error and the window is shown
// anyway.
QCoro::Task<void> initDesktop(ProviderContainer& container, QWidget* window);
