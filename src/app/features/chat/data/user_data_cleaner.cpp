/*
 * Provides a default cleaner that ignores its argument and finishes without removing anything.
 */
#include "features/chat/data/user_data_cleaner.h"

using namespace Qt::StringLiterals;

const Provider<MirtUserDataCleaner> mirtUserDataCleanerProvider(
    u"mirtUserDataCleanerProvider"_s, [](Ref) -> MirtUserDataCleaner {
        return [](qint64) -> QCoro::Task<void> { co_return; };
    });
