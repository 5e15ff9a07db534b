/*
 * Supplies the default opener, which makes one MirtDatabase::forUser call each time it is invoked.
 */
#include "features/chat/data/local/mirt_database_opener.h"

using namespace Qt::StringLiterals;

const Provider<MirtDatabaseOpener> mirtDatabaseOpenerProvider(
    u"mirtDatabaseOpenerProvider"_s,
    [](Ref) -> MirtDatabaseOpener { return [](qint64 userId) { return MirtDatabase::forUser(userId); }; });
