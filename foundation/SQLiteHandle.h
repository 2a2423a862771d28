// The one owner of an SQLite connection. sqlite3_close refuses a connection that still has a
// statement or a backup open on it (SQLITE_BUSY): something was left open by mistake, so the
// release says so in the log instead of dropping the refusal, and leaves the connection to go
// with the last thing still open on it.
#pragma once

#include "UniqueHandle.h"

struct sqlite3;

void SQLiteClose(sqlite3* database) noexcept;

using SQLiteHandle = UniqueHandle<sqlite3, SQLiteClose>;
