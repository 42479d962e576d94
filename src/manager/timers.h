// Timers of confirmed requests: a request that is not answered in time ends the association.
#pragma once

#include <cstdint>

#include "src/model/agent_slot.h"

// Starts a timer thread on the slot's wait object `variable`; when `seconds` pass before
// stopTimer, and the association it was started for is still the slot's and still associated
// (or the variable is TO_RELEASE), the association is aborted with response-timeout.
void startTimer(int32_t index, int32_t variable, int32_t seconds);

// Ends every timer started on the variable so far; 0, or -21 when its mutex cannot be locked.
int32_t stopTimer(int32_t index, int32_t variable);

// For tests: every timer lasts `milliseconds` instead of its seconds; 0 restores the seconds.
void setTimerDurationOverride(int32_t milliseconds);
