/*
 * Binds the cleaner to deleteFilesFor and returns its task as is, so its wait and its failure
 * reach the caller.
 */
#include "features/chat/data/db_files/user_data_cleaner.h"

#include "features/chat/data/db_files/mirt_database_files.h"

using namespace Qt::StringLiterals;

const Provider<MirtUserDataCleaner> mirtUserDataCleanerProvider(
    u"mirtUserDataCleanerProvider"_s, [](Ref) -> MirtUserDataCleaner {
        return [](qint64 userId) -> QCoro::Task<void> {
            return MirtDatabaseFiles::deleteFilesFor(userId);
        };
    });
