#include "SQLiteHandle.h"

#include "Logging.h"

#include <sqlite3.h>

void SQLiteClose(sqlite3* database) noexcept
{
    const int result = sqlite3_close(database);
    if (result == SQLITE_BUSY) {
        const char* file = sqlite3_db_filename(database, "main");
        LOG_ERROR("Failed closing database at \"%s\": %s (%i)", file ? file : "", sqlite3_errmsg(database), result);
        // Closed for good once its last statement is finalized or its last backup finished.
        sqlite3_close_v2(database);
    }
}
