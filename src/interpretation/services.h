// The agent's services: its scanner and PM-store objects, found in the kept configuration
// report, and the PM-store attributes the command interface shows and uses.
#pragma once

#include <cstdint>

#include "src/codec/types/catalogue.h"
#include "src/codec/types/nomenclature_codes.h"
#include "src/model/agent_slot.h"

// Decodes slot.configReport and replaces slot.scanners and slot.pmStores with one record per
// scanner object (classes 16 to 19) and per PM-store object (class 61), in report order.
// A scanner takes its operational state from its first MDC_ATTR_OP_STAT attribute; a
// PM-store takes each of its attributes through getPmStoreAttribute.
//
// The new lists are built apart and put in place at once under slot.servicesMutex; a failure
// while filling them still puts them in place, as far as they were filled. Old PM-store
// records stay alive for commands that still hold them.
//
// 0; -3 the report or an operational state does not decode (the lists are then left as they
// were when the report itself does not decode); -7 memory exhausted (the lists are then
// emptied); or the failing result of getPmStoreAttribute.
int32_t checkServices(AgentSlot& slot);

// Takes one PM-store attribute (its id and its encoded value) into `pmStore`: capability
// flags, sample algorithm, capacity and usage counts, label, sample period, number of
// segments, clear timeout or operational state. Other ids are ignored (0). -3 when the value
// does not decode (the record is then unchanged), -7 on memory exhaustion.
//
// The record is written without a lock: for a record already in slot.pmStores, the caller
// holds slot.servicesMutex.
int32_t getPmStoreAttribute(PmStoreServiceInfo& pmStore, const AVA_Type& attribute);
