#pragma once

#include <QCoro/QCoroTask>

class ProviderContainer;
class QWidget;
struct MirtHostHooks;

// Starts the desktop shell (window bounds, tray, close handling) and shows the main window,
// unless the login session started the program. Fills the host's hooks: the window's close
// request and the program's end both quit in order (the loop returns, and the window, with the
// app inside it, is torn down). Never fails: a failure prints "[desktop] 初始化失敗：" with the
// error and the window is shown anyway.
QCoro::Task<void> initDesktop(ProviderContainer& container, QWidget* window, MirtHostHooks* hooks,
                              bool launchedAtLogin);
