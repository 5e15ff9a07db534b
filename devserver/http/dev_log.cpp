/*
 * Defines the back end's log category, with debug lines off by default.
 */
#include "devserver/http/dev_log.h"

Q_LOGGING_CATEGORY(lcDevServer, "velkin.devserver", QtInfoMsg)
