// Text forms of nomenclature codes: descriptive names, reference symbols and unit texts.
//
// Each table is a constant array of {code, text} rows sorted by code and searched by
// binary search, so lookups never allocate and nothing is built at run time. The texts
// are static: callers may keep the pointers for the life of the process.
#pragma once

#include <cstdint>
#include <span>

struct NomenclatureEntry {
  uint32_t code;     // 16-bit term code widened without sign (a few symbol keys lie above it)
  const char* text;  // NUL-terminated, never null
};

// Descriptive name of a measurement, context or event code; "" when the code has no row.
const char* getTypeDescription(uint32_t code);

// Reference symbol of a code ("MDC_BODY_FAT"); "" when the code has no row. Partition
// numbers are looked up here too.
const char* getMdcSymbol(uint32_t code);

// Unit text of a unit code ("kg"); "" for 0 and 512 (dimensionless) and
// "String Not Found" for a code that has no row.
const char* getUnitText(uint32_t code);

// The rows of each table in ascending code order.
std::span<const NomenclatureEntry> descriptionTable();
std::span<const NomenclatureEntry> symbolTable();
std::span<const NomenclatureEntry> unitTable();
