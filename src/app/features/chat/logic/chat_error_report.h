#pragma once

#include <QtCore/QString>

#include <exception>

// The errors whose text the user is already shown next to the failed action; they are not
// reported as faults.
bool mirtChatErrorIsShown(const std::exception_ptr& error);

// Called by the screens in the failure branch of a user action: every error that is not shown to
// the user goes to the error reporter as caught, with the reason.
void reportChatError(std::exception_ptr error, const QString& stackTrace, const QString& reason);
