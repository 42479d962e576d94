// The whole ASN.1 type catalogue: every descriptor, the open-type tables, and lookups over
// the set of descriptors.
#pragma once

#include <span>
#include <string_view>

#include "src/codec/types/catalogue_types.h"
#include "src/codec/types/open_types.h"
#include "src/codec/types/primitives.h"

// Every descriptor of the catalogue, each once (169).
std::span<const TypeDescriptor* const> allCatalogueTypes();

// The first descriptor whose ASN.1 name is `asnName` (OCTET STRING, INT-U16, obs-scan-var ...),
// or null. Of the two named INTEGER the byte-string one comes first.
const TypeDescriptor* findCatalogueType(std::string_view asnName);
