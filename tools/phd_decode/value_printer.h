// The tree printer of phd-decode: decodes MDER bytes as a catalogue type and writes the value
// as an indented tree, one line per value, walking it generically through the descriptors.
//
// Line forms ("label: text", two blanks of indent per level):
//   invoke-id: 17185 (0x4321)                            integers, decimal and hex
//   event-type: 3357 (0x0D1D) MDC_NOTI_SCAN_REPORT_FIXED codes with their symbol (and unit text
//                                                        or description where one applies)
//   message: roiv-cmip-get (0x0103), GetArgumentSimple   CHOICE: alternative, choice value, content
//   attribute-list: AttributeList, 2 elements            lists, elements labelled [0], [1] ...
//   attribute-value: MDC_ATTR_TIME_ABS "Date-and-Time", 8 bytes, 12:05:00.00 02/01/2007
//                                                        ANY DEFINED BY members by their table row
//   value: 0xFF000270 = 62.4                             FLOAT-Type and SFLOAT-Type numbers
//   state: 0xA000 (bits 0, 2)                            bit strings
//   manufacturer: 3 bytes: 41 42 43 "ABC"                octet strings
//   (2 bytes after the value, not decoded: 00 00)        notes about the bytes themselves
// The outermost line is labelled with the type's name.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "src/codec/descriptor.h"

struct ConfigReport;

struct DecodedText {
  std::string tree;                 // the lines, each ending in '\n'; empty when nothing decoded
  std::vector<std::string> errors;  // what failed and at which byte offset, one line each
};

// The attribute-value maps (attribute id and length of each value in a fixed observation) of
// the objects of the last configuration report decoded, by object handle. Fixed scan reports
// carry bare value bytes; these maps are what lays them out.
class ObservationLayouts {
 public:
  struct Entry {
    int32_t attributeId;
    int32_t length;
  };

  // An association request for configuration `devConfigId`: the maps are forgotten unless
  // they belong to that configuration.
  void startAssociation(int32_t devConfigId);
  void remember(const ConfigReport& report);
  // The map of an object, or null when the last configuration has no map for it.
  const std::vector<Entry>* find(int32_t handle) const;
  // The configuration the maps come from; -1 when none is known.
  int32_t configId() const { return configId_; }

 private:
  int32_t configId_ = -1;
  std::map<int32_t, std::vector<Entry>> maps_;
};

class ValuePrinter {
 public:
  // Decodes `bytes` as one value of `type` and returns its tree and whatever failed. For
  // ApduType the header's length is checked against the bytes first. Bytes left after the
  // value are a failure. Values inside (PRST contents, ANY members) that do not decode are
  // shown as raw bytes in the tree and reported as failures too. Configuration reports
  // decoded here are kept for the fixed scan reports of later calls.
  DecodedText decode(const TypeDescriptor& type, std::span<const uint8_t> bytes);

 private:
  ObservationLayouts layouts_;
};
