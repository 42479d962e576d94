// A PM-store's segment information, from the agent's answer to Get-Segment-Info.
#pragma once

#include <cstdint>

#include "src/codec/types/catalogue.h"
#include "src/model/agent_slot.h"

// Bytes of the header fields that a segment entry carries before its element data, for the
// bits of segm-entry-header: absolute time 8, relative time 4, high-resolution time 8, in that
// order; 0 when none is selected.
uint16_t segmentEntryHeaderLength(const BitStringValue& header);

// Replaces the PM-store's segment records with those of `list`, each element of an entry map
// tied to the configuration object of its handle. 0; -3 for a value that does not decode, an
// element whose object is not configured, or memory exhaustion; -7 when a label cannot be
// copied for want of memory. Takes the slot's servicesMutex to install the records.
int32_t parseSegInfoResp(const SetOfList& list, PmStoreServiceInfo& pmStore, AgentSlot& slot);
