// The negative results every operation returns on failure (0 or positive is success). The
// functions return int32_t; the enumerators convert to it, so callers compare either form.
#pragma once

#include <cstdint>

enum ResultCode : int32_t {
  RESULT_FAILED = -1,              // general failure
  RESULT_INVALID_PARAMETERS = -2,
  RESULT_BAD_VALUE = -3,           // a value, report or document that does not decode or is not
                                   // what was expected
  RESULT_NOT_BUILT = -4,           // an APDU or XML document that cannot be built
  RESULT_BAD_APDU = -5,            // an APDU that does not decode, an empty protocol list, or data
                                   // that does not fit the agent's configuration
  RESULT_REQUEST_NOT_SENT = -6,    // a request that cannot be built or sent
  RESULT_OUT_OF_MEMORY = -7,
  RESULT_TABLE_FAILED = -8,        // a database table that cannot be created, read or updated
  RESULT_ROW_FAILED = -9,          // a database row that cannot be inserted, found or deleted
  RESULT_NULL_ARGUMENT = -11,      // a required argument that is null
  RESULT_UNKNOWN_HANDLE = -20,     // an object handle neither configured nor a PM-store
  RESULT_TIMER_LOCK_FAILED = -21,  // a timer's mutex that cannot be locked
  RESULT_RELEASE_NOT_SENT = -22,   // a release request that cannot be sent
  RESULT_COMMAND_REFUSED = -31,    // a refused or failed command (command interface only)
};
