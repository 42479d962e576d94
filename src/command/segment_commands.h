// The PM-store segment commands' wait for segment information.
#pragma once

#include <cstdint>

#include "src/codec/types/catalogue.h"
#include "src/transport/transport_api.h"

// Asks the agent in slot `index` for the segment information of its PM-store `handle` and waits
// up to 3 seconds for it; then answers with a Segment_Info_Result. 0 when that was sent; -1 for
// a handle that is not a PM-store; the sender's code; ETIMEDOUT when no answer came; -4.
int32_t handle_getSegInfo(int32_t handle, int32_t index, const ConnectionHandle& connection,
                          const SegmSelection& selection);
