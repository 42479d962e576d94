// The manager's database: the agent registry and the cached agent list.
//
// Until the SQLite store is in place these entries keep nothing: they succeed so that the
// connection handling above them can run and be tested.
#pragma once

#include <cstdint>

// Opens or creates the database; 0, or -8.
int32_t InitDatabase();

// Rebuilds the cached agent list; 0, or negative.
int32_t UpdateLsString();

// Marks the agent's registry row inactive; a serial number of -1 changes nothing. 0, or negative.
int32_t UpdateAgentDisassociated(int64_t serialNum);
