#pragma once

#include <QtCore/QPointer>
#include <QtCore/QString>

#include <exception>

class MirtSnackBarHost;
class QWidget;

// One short sentence for any caught failure, the same on every screen. Never throws.
QString mirtErrorText(const std::exception& error);
// A null pointer (no error) reads like an unknown failure.
QString mirtErrorText(const std::exception_ptr& error);

// title + "失敗：" + mirtErrorText, as an error notice on the nearest notice host for 4 s,
// replacing the visible one. Nothing without a host.
void showMirtError(QWidget* context, const QString& title, const std::exception_ptr& error);
// The same on a host captured before an await; nothing when it has gone since.
void showMirtErrorOn(const QPointer<MirtSnackBarHost>& host, const QString& title,
                     const std::exception_ptr& error);
// A neutral notice on the nearest host, replacing the visible one.
void showMirtMessage(QWidget* context, const QString& text);
// A neutral notice that waits behind a visible one (the panes' own toasts). Nothing without a
// host.
void showMirtToast(QWidget* context, const QString& text);
