#pragma once

#include <QtCore/QString>

#include <exception>

// The errors whose text the user is already shown next to the failed action; they are not
// reported as faults.
bool mirtChatErrorIsShown(const std::exception_ptr& error);

// Called by the screens in the failure branch of a user action: every error that is not shown to
// the user goes, with the reason, to the foundation's sink of handled failures (mirtReportCaught),
// which start-up points at the error reporter's caught().
void reportChatError(std::exception_ptr error, const QString& stackTrace, const QString& reason);
