#pragma once

#include "foundation/state/providers.h"

#include <QCoro/QCoroTask>

#include <functional>

// Deletes one user's local chat data (the database and its companion files), after any closing
// of that database has finished. A failed deletion fails the task.
using MirtUserDataCleaner = std::function<QCoro::Task<void>(qint64 userId)>;

// Kept alive. By default the user's database files in the application-support directory.
extern const Provider<MirtUserDataCleaner> mirtUserDataCleanerProvider;
