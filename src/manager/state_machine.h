// The manager state machine: every APDU an agent sends is handled here.
#pragma once

#include <cstdint>

#include "src/transport/transport_api.h"

// Handles one received APDU of the agent in slot `index`; 0, or negative when it is invalid.
int32_t msgRecvd(const MessageBuffer* buffer, int32_t index);
