// Timers of confirmed requests: a request that is not answered in time ends the association.
#pragma once

#include <cstdint>

#include "src/model/agent_slot.h"

// A timer whose ticket is taken but whose thread has not started. A request arms its timer
// before its bytes go out, so that an answer handled before the timer starts (the agent may
// answer before the request is even logged) still stops it. A timer that is armed and never
// started has no effect: a request that could not be sent simply does not start it.
struct ArmedTimer {
  int32_t index = -1;
  int32_t variable = -1;
  uint64_t ticket = 0;       // 0: not armed (invalid index or variable)
  uint64_t association = 0;  // the slot's association generation when armed
};

// Takes the next ticket of the slot's wait object `variable`; every stopTimer from now on ends it.
ArmedTimer armTimer(int32_t index, int32_t variable);

// Starts an armed timer; when `seconds` pass and no stopTimer came since it was
// armed, and the association it was armed for is still the slot's and still associated (or the
// variable is TO_RELEASE), the association is aborted with response-timeout.
void startArmedTimer(const ArmedTimer& timer, int32_t seconds);

// Starts the thread that serves every timer, unless it runs; false when it cannot be started
// (the next timer started tries again; until then timers are not taken).
bool startTimerService();

// Arms and starts at once, for timers whose answer cannot come before the call returns.
void startTimer(int32_t index, int32_t variable, int32_t seconds);

// Ends every timer started on the variable so far; 0, or -21 when its mutex cannot be locked.
int32_t stopTimer(int32_t index, int32_t variable);

// For tests: every timer lasts `milliseconds` instead of its seconds; 0 restores the seconds.
void setTimerDurationOverride(int32_t milliseconds);
