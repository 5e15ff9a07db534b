#pragma once

#include <QtCore/QLoggingCategory>

// One category for the back end's own lines. Nothing logged here carries a token, a ticket, a
// secret or message contents.
Q_DECLARE_LOGGING_CATEGORY(lcDevServer)
