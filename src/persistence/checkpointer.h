// Checkpoints of the write-ahead log in a thread of their own. A checkpoint copies the logged
// pages into the database file and syncs it, which takes milliseconds; run by the committing
// thread, as SQLite does by default, it would stall every agent waiting to store a report.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

// Bytes of log after which a background checkpoint is due, and again each time the log has grown
// by as much (SQLite's own default: 1,000 pages of 4 kB).
inline constexpr int64_t CHECKPOINT_LOG_BYTES = 4ll << 20;

// Under unbroken writing the background checkpoints never catch up with the end of the log, so
// the log is never started afresh. Past this many bytes the committing thread checkpoints the
// rest itself; the next commit then starts the log from its beginning again. That checkpoint
// syncs both files while every agent waits for the writer, so it comes seldom: at the size the
// log is cut back to anyway (LOG_SIZE_LIMIT).
inline constexpr int64_t CHECKPOINT_LOG_LIMIT_BYTES = 64ll << 20;

// Bytes of log after which the commit that logged them starts their write-out to disk (most
// commits log less), and again each time the log has grown by as much.
inline constexpr int64_t LOG_WRITE_OUT_BYTES = 1ll << 20;

// Makes commits on `connection` (the database at `path`) hand due checkpoints to the
// checkpoint thread, which works through a connection of its own (opened anew for each
// connection installed); started on first use. Commits also have a thread of its own start the
// write-out of the log's new pages, so that the sync with which each checkpoint begins has little
// left to wait for.
void installBackgroundCheckpoints(sqlite3* connection, const std::string& path);

// Runs one checkpoint of the database last installed and returns once it is done (for tests
// and for a final checkpoint). The SQLite result code.
int checkpointNow();

// Closes the checkpoint thread's connection and stops checkpoints until the next
// installBackgroundCheckpoints (before the database is closed for good).
void closeCheckpointConnection();
