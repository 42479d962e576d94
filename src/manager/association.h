// Association requests: accept or reject an AARQ, answer it, prepare the slot.
#pragma once

#include <cstdint>

#include "src/apdu/apdu_records.h"
#include "src/transport/transport_api.h"

// AARE results.
inline constexpr uint16_t ACCEPTED_UNKNOWN_CONFIG = 3;
inline constexpr uint16_t REJECTED_NO_COMMON_PROTOCOL = 4;
inline constexpr uint16_t REJECTED_NO_COMMON_PARAMETER = 5;
inline constexpr uint16_t REJECTED_UNSUPPORTED_ASSOC_VERSION = 8;

// Handles an AARQ of the agent in slot `index`; the sender's result.
int32_t handleAssociationRequest(int32_t index, const ConnectionHandle& connection,
                                 AssociationRequestInfo& request);

// Answers the request with `result` and the manager's own association information. 0; -1
// when it cannot be built or sent; -11 for a null connection.
int32_t sendAare(const ConnectionHandle& connection, AssociationRequestInfo& request,
                 uint16_t result, int32_t index);
