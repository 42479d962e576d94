// One manager per database: an exclusive lock (flock) on a file beside the database
// ("<database>.lock"), which holds the process id of its holder. The kernel drops the lock when
// the holder ends, however it ends, so a crashed manager never leaves a stale lock behind.
#pragma once

#include <sys/types.h>

#include <string>

// The lock file of the database at `databasePath`.
std::string databaseLockPath(const std::string& databasePath);

// Takes the lock of the database at `databasePath` for this process and keeps it until the
// process ends or the lock of another database is taken. Taking the one already held succeeds.
// 0; otherwise -1 with the reason printed: another process holds it (named with its pid), or the
// lock file cannot be opened.
int acquireDatabaseLock(const std::string& databasePath);

// The process id written in the lock file of the database at `databasePath`; -1 when there is
// none to read.
pid_t databaseLockHolder(const std::string& databasePath);
