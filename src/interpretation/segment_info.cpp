/*
 * Turns the agent's segment list into SegmentRecords: parseSegInfoResp walks the list,
 * takeAttribute stores one attribute in its record, and parseEntryMap ties each element of an
 * entry map to a configuration object. slot.configObjects must be filled beforehand, since a
 * handle that is not found there fails the parse. Records are built in a local vector without the
 * lock, which is taken just to swap them into the PM-store. The installed records keep pointers
 * into slot.configObjects.
 */
#include "src/interpretation/segment_info.h"

#include <mutex>
#include <new>
#include <vector>

#include "src/codec/owned_value.h"
#include "src/codec/types/nomenclature_codes.h"
#include "src/common/console.h"
#include "src/common/result_codes.h"
#include "src/interpretation/nomenclature.h"
#include "src/interpretation/values.h"
#include "src/model/text_field.h"

namespace {

// Any code other than DECODE_OK counts as failure, so callers must not read `value` after false.
template <typename T>
bool decodeValue(const AVA_Type& attribute, OwnedValue<T>& value) {
  return value.decode(attribute.attribute_value.buf, static_cast<size_t>(attribute.attribute_value.size)).code ==
         DECODE_OK;
}

// The initialiser is positional, so this order must match the field order of AbsoluteTimeValue.
AbsoluteTimeValue timeOf(const AbsoluteTime& time) {
  return {time.century, time.year, time.month, time.day, time.hour, time.minute, time.second, time.sec_fractions};
}

// `config` is taken by reference because the record keeps addresses of its entries; a copy would
// leave them dangling.
int32_t parseEntryMap(const AVA_Type& attribute, SegmentRecord& record, std::vector<ConfigObjectEntry>& config) {
  OwnedValue<PmSegmentEntryMap> map(DEF_PmSegmentEntryMap);
  if (!decodeValue(attribute, map)) return RESULT_BAD_VALUE;
  const BitStringValue& header = map->segm_entry_header;
  // The lowest selected bit decides the kind, while the length below adds up every selected field.
  // With bits 0 and 2 set the kind is 0 and the length 16; with none set the kind is 2 and the
  // length 0.
  record.entryHeaderKind = testBit(header, 0) ? 0 : testBit(header, 1) ? 1 : 2;
  record.entryHeaderLength = segmentEntryHeaderLength(header);
  consoleOut("\tSegment Entry Header Offset%d\n", record.entryHeaderLength);

  const SetOfList& elements = map->segm_entry_elem_list;
  // assign discards the elements of an earlier map, so a repeated map attribute replaces rather
  // than extends. After a failure at element j, the elements after it stay default-constructed.
  record.elements.assign(static_cast<size_t>(elements.count), SegmentEntryElement{});
  for (int32_t j = 0; j < elements.count; ++j) {
    const SegmEntryElem& element = *static_cast<const SegmEntryElem*>(elements.items[j]);
    consoleOut("\tclass_id: %s\n", getMdcSymbol(static_cast<uint32_t>(element.class_id)));
    consoleOut("\tmetric_type: %s %s\n", getMdcSymbol(static_cast<uint32_t>(element.metric_type.partition)),
               getMdcSymbol(static_cast<uint32_t>(element.metric_type.code)));
    consoleOut("\thandle: %lld\n", static_cast<long long>(element.handle));
    // The first entry with the handle wins, should it occur twice.
    const ConfigObjectEntry* object = nullptr;
    for (const ConfigObjectEntry& entry : config) {
      if (entry.objHandle == element.handle) {
        object = &entry;
        break;
      }
    }
    if (object == nullptr) {
      consoleErr("\nConfiguration object corresponding to object handle %lld not found\n",
                 static_cast<long long>(element.handle));
      return RESULT_BAD_VALUE;
    }
    SegmentEntryElement& target = record.elements[static_cast<size_t>(j)];
    target.objHandle = element.handle;
    // Points into the configuration vector: growing, clearing or replacing that vector invalidates
    // the pointer in every installed record.
    target.metric = &object->attributes;
    for (int32_t k = 0; k < element.attr_val_map.count; ++k) {
      const AttrValMapEntry& entry = *static_cast<const AttrValMapEntry*>(element.attr_val_map.items[k]);
      // Pairs are kept in the order sent, because an entry's data is cut up by adding these
      // lengths one after another.
      target.map.push_back({entry.attribute_id, entry.attribute_len});
      consoleOut("\t\tAttribute: %s , %lld\n", getMdcSymbol(static_cast<uint32_t>(entry.attribute_id)),
                 static_cast<long long>(entry.attribute_len));
    }
  }
  return 0;
}

// Takes one attribute of a SegmentInfo into its record.
int32_t takeAttribute(const AVA_Type& attribute, SegmentRecord& record, std::vector<ConfigObjectEntry>& config) {
  // Each case decodes before it stores, so a value that fails leaves its simple field as it was.
  // When an id is repeated, the last value stays.
  switch (attribute.attribute_id) {
    case MDC_ATTR_OP_STAT:
    case MDC_ATTR_PM_SEG_PERSON_ID: {
      OwnedValue<MachineInteger> value(DEF_INT_U16);
      if (!decodeValue(attribute, value)) return RESULT_BAD_VALUE;
      if (attribute.attribute_id == MDC_ATTR_OP_STAT) {
        // Keeps the low byte only: 0x0102 is stored as 2.
        record.operationalState = static_cast<uint8_t>(*value & 0xFF);
      } else {
        record.personId = *value;
      }
      return 0;
    }
    case MDC_ATTR_SEG_USAGE_CNT:
    case MDC_ATTR_TIME_PD_SAMP:
    case MDC_ATTR_TRANSFER_TIMEOUT: {
      OwnedValue<IntegerValue> value(DEF_INT_U32);
      if (!decodeValue(attribute, value)) return RESULT_BAD_VALUE;
      const uint32_t number = readUnsigned32(*value);
      if (attribute.attribute_id == MDC_ATTR_SEG_USAGE_CNT) record.usageCount = number;
      if (attribute.attribute_id == MDC_ATTR_TIME_PD_SAMP) record.samplePeriod = number;
      if (attribute.attribute_id == MDC_ATTR_TRANSFER_TIMEOUT) record.transferTimeout = number;
      return 0;
    }
    case MDC_ATTR_TIME_START_SEG:
    case MDC_ATTR_TIME_END_SEG: {
      OwnedValue<AbsoluteTime> value(DEF_AbsoluteTime);
      if (!decodeValue(attribute, value)) return RESULT_BAD_VALUE;
      (attribute.attribute_id == MDC_ATTR_TIME_START_SEG ? record.startTime : record.endTime) = timeOf(*value);
      return 0;
    }
    case MDC_ATTR_PM_SEG_LABEL_STRING: {
      OwnedValue<OctetStringValue> value(DEF_OCTET_STRING);
      if (!decodeValue(attribute, value)) return RESULT_BAD_VALUE;
      // Caught here so that a label gives -7; a bad_alloc elsewhere in the parse reaches the outer
      // handler, which gives -3.
      try {
        // A null buffer becomes an empty label instead of reaching textField as null.
        const char* text = value->buf == nullptr ? "" : reinterpret_cast<const char*>(value->buf);
        record.label = textField(text);
      } catch (const std::bad_alloc&) {
        consoleErr("\nMemory allocation failed in checkServices()");
        return RESULT_OUT_OF_MEMORY;
      }
      return 0;
    }
    case MDC_ATTR_PM_SEG_MAP:
      return parseEntryMap(attribute, record, config);
    default:
      // An unknown id is logged but is no error, so the attributes after it are still taken.
      consoleOut("\nUnrecognised Attribute %lld\n", static_cast<long long>(attribute.attribute_id));
      return 0;
  }
}

}  // namespace

// The fields are independent and add up: bits 0 and 1 together give 12, all three give 20.
uint16_t segmentEntryHeaderLength(const BitStringValue& header) {
  uint16_t length = 0;
  if (testBit(header, 0)) length = static_cast<uint16_t>(length + 8);  // absolute time
  if (testBit(header, 1)) length = static_cast<uint16_t>(length + 4);  // relative time
  if (testBit(header, 2)) length = static_cast<uint16_t>(length + 8);  // high-resolution relative time
  return length;
}

// The mutex is not recursive, so a caller that already holds servicesMutex would deadlock at the
// install step.
int32_t parseSegInfoResp(const SetOfList& list, PmStoreServiceInfo& pmStore, AgentSlot& slot) {
  std::vector<SegmentRecord> segments;
  int32_t result = 0;
  try {
    // All records are created up front, so the installed list has one per segment sent even when
    // parsing stops early.
    segments.resize(static_cast<size_t>(list.count));
    for (int32_t i = 0; i < list.count && result == 0; ++i) {
      const SegmentInfo& info = *static_cast<const SegmentInfo*>(list.items[i]);
      SegmentRecord& record = segments[static_cast<size_t>(i)];
      consoleOut("\n Instance Num: %lld\n", static_cast<long long>(info.seg_inst_no));
      record.instanceNumber = info.seg_inst_no;
      // Set before the attributes are read, so a segment without a person id attribute keeps
      // 0xFFFF.
      record.personId = 0xFFFF;
      for (int32_t k = 0; k < info.seg_info.count && result == 0; ++k) {
        const AVA_Type& attribute = *static_cast<const AVA_Type*>(info.seg_info.items[k]);
        consoleOut("Attribute: %s\n", getMdcSymbol(static_cast<uint32_t>(attribute.attribute_id)));
        result = takeAttribute(attribute, record, slot.configObjects);
      }
    }
  } catch (const std::bad_alloc&) {
    consoleErr("\nAllocation error in parseSegInfoResp\n");
    // Unlike a value that fails to decode, lack of memory drops the records already read, and the
    // PM-store ends up with an empty list.
    segments.clear();
    result = RESULT_BAD_VALUE;
  }
  // Installed as a whole, also after a failure part-way (what was read so far, the rest zero).
  std::lock_guard<std::mutex> lock(slot.servicesMutex);
  // The old records are destroyed here, so a reference to one must not be kept beyond the lock.
  pmStore.segments = std::move(segments);
  return result;
}
