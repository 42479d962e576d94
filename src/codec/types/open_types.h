// Open-type tables: which type the bytes of an ANY DEFINED BY member hold, chosen by the
// identifier that travels before it in the same SEQUENCE.
#pragma once

#include <cstdint>

#include "src/codec/descriptor.h"

inline constexpr int32_t OPEN_TYPE_VARIABLE_SIZE = -2;
inline constexpr int32_t OPEN_TYPE_END_IDENTIFIER = -1;

struct OpenTypeRow {
  int32_t identifier;  // OPEN_TYPE_END_IDENTIFIER ends a table
  const char* symbol;  // nomenclature symbol, or a name of our own
  const char* label;   // for display
  int32_t fixedSize;   // bytes, or OPEN_TYPE_VARIABLE_SIZE; informative only
  const TypeDescriptor* type;
};

// Lookups take the first matching row, so row order matters.
extern const OpenTypeRow OPEN_TYPES_NOTIFICATIONS[];         // event-type of event reports
extern const OpenTypeRow OPEN_TYPES_NOTIFICATION_REPLIES[];  // event-type of event report results
extern const OpenTypeRow OPEN_TYPES_DATA_PROTOCOLS[];        // data-proto-id
extern const OpenTypeRow OPEN_TYPES_ATTRIBUTES[];            // attribute-id
extern const OpenTypeRow OPEN_TYPES_ACTIONS[];               // action-type of action arguments
extern const OpenTypeRow OPEN_TYPES_ACTION_RESULTS[];        // action-type of action results
extern const OpenTypeRow OPEN_TYPES_REGULATORY[];            // computed from auth-body-and-struc-type

// Index of the first row with `identifier`, or -1 when the end row comes first.
int32_t findOpenTypeRow(const OpenTypeRow* table, int32_t identifier);

struct OpenTypeSelection {
  const char* identifierMember;  // name of the member that holds the identifier
  const OpenTypeRow* table;      // null: the containing type has no table
};

// The table for the ANY DEFINED BY member of `containing`, selected by the type's name.
OpenTypeSelection openTypeFor(const TypeDescriptor* containing);

// Reads the identifier of the open type in `value`, a decoded value of `containing`: the
// identifier member's integer, or for RegCertData auth-body << (auth-body-struc-type + 8).
// 0 and *identifier set, or -1 when the type has no table or the identifier cannot be read.
int32_t openTypeIdentifier(const TypeDescriptor* containing, const void* value, int32_t* identifier);
