// Scanner and PM-store services from the kept configuration report.
//
// Decoded values are held in OwnedValue handles. Allocation of the lists and of the label is
// what can throw; each operation turns std::bad_alloc into -7 with its message.
#include "src/interpretation/services.h"

#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "src/codec/owned_value.h"
#include "src/common/console.h"
#include "src/common/result_codes.h"
#include "src/interpretation/attribute_bytes.h"
#include "src/interpretation/values.h"
#include "src/model/text_field.h"

namespace {

// Two bounds are enough because the scanner classes have consecutive codes, 16 to 19; the PM-store
// class, 61, falls outside.
bool isScanner(int32_t objClass) {
  return objClass >= MDC_MOC_SCAN && objClass <= MDC_MOC_SCAN_CFG_PERI;
}

// The first MDC_ATTR_OP_STAT of a scanner object, when it has one.
int32_t takeScannerState(const ConfigObject& object, ScannerServiceInfo& scanner) {
  const AttributeList& attributes = object.attributes;
  for (int32_t i = 0; i < attributes.count; ++i) {
    const auto* attribute = static_cast<const AVA_Type*>(attributes.items[i]);
    // The loop passes over empty slots and other ids. The first match ends the search, even if its
    // value does not decode.
    if (attribute == nullptr || attribute->attribute_id != MDC_ATTR_OP_STAT) continue;
    OwnedValue<INT_U16> state(DEF_INT_U16);
    if (!decodeAttributeValue(state, attribute->attribute_value)) return RESULT_BAD_VALUE;
    // Set together with the state and only after a successful decode, so the id shows that the
    // state came from the report.
    scanner.attributeId = MDC_ATTR_OP_STAT;
    scanner.operationalState = static_cast<uint8_t>(*state & 0xFF);
    return 0;
  }
  // A scanner without the attribute is no error; its state fields keep their defaults.
  return 0;
}

// Attributes are applied in list order up to the first failure, and those before it stay applied.
// A repeated id overwrites the earlier value, whereas a scanner keeps its first state.
int32_t takePmStoreAttributes(const ConfigObject& object, PmStoreServiceInfo& pmStore) {
  const AttributeList& attributes = object.attributes;
  for (int32_t i = 0; i < attributes.count; ++i) {
    const auto* attribute = static_cast<const AVA_Type*>(attributes.items[i]);
    if (attribute == nullptr) continue;
    const int32_t result = getPmStoreAttribute(pmStore, *attribute);
    if (result != 0) {
      consoleErr("\nFailed to parse PMstore Object Attributes\n");
      return result;
    }
  }
  return 0;
}

// Decodes an unsigned integer attribute of a type held as MachineInteger.
bool decodeMachineInteger(const TypeDescriptor& type, const OctetStringValue& encoded,
                          int32_t& out) {
  OwnedValue<MachineInteger> value(type);
  if (!decodeAttributeValue(value, encoded)) return false;
  // Written only after the decode succeeded; getPmStoreAttribute relies on this to leave the
  // record unchanged on failure.
  out = *value;
  return true;
}

// Decodes a 4-byte unsigned integer attribute (INT-U32 or RelativeTime).
bool decodeUnsigned32(const TypeDescriptor& type, const OctetStringValue& encoded,
                      uint32_t& out) {
  OwnedValue<IntegerValue> value(type);
  if (!decodeAttributeValue(value, encoded)) return false;
  // As above, `out` is untouched on failure, which lets callers pass a record's field directly.
  out = readUnsigned32(*value);
  return true;
}

}  // namespace

int32_t getPmStoreAttribute(PmStoreServiceInfo& pmStore, const AVA_Type& attribute) {
  const OctetStringValue& encoded = attribute.attribute_value;
  switch (attribute.attribute_id) {
    case MDC_ATTR_METRIC_STORE_CAPAC_CNT:
      return decodeUnsigned32(DEF_INT_U32, encoded, pmStore.storeCapacityCount) ? 0 : RESULT_BAD_VALUE;
    case MDC_ATTR_METRIC_STORE_USAGE_CNT:
      return decodeUnsigned32(DEF_INT_U32, encoded, pmStore.storeUsageCount) ? 0 : RESULT_BAD_VALUE;
    case MDC_ATTR_TIME_PD_SAMP:
      return decodeUnsigned32(DEF_RelativeTime, encoded, pmStore.samplePeriod) ? 0 : RESULT_BAD_VALUE;
    case MDC_ATTR_CLEAR_TIMEOUT:
      return decodeUnsigned32(DEF_RelativeTime, encoded, pmStore.clearTimeout) ? 0 : RESULT_BAD_VALUE;
    case MDC_ATTR_NUM_SEG: {
      // Goes through a local because the helper fills a signed integer while the field is
      // unsigned. An INT-U16 is at most 65535, so the conversion loses nothing.
      int32_t count = 0;
      if (!decodeMachineInteger(DEF_INT_U16, encoded, count)) return RESULT_BAD_VALUE;
      pmStore.numberOfSegments = static_cast<uint32_t>(count);
      return 0;
    }
    case MDC_ATTR_METRIC_STORE_SAMPLE_ALG:
      return decodeMachineInteger(DEF_StoSampleAlg, encoded, pmStore.sampleAlgorithm) ? 0 : RESULT_BAD_VALUE;
    case MDC_ATTR_OP_STAT: {
      // The local keeps both the id and the state of the record unchanged when the decode fails.
      int32_t state = 0;
      if (!decodeMachineInteger(DEF_OperationalState, encoded, state)) return RESULT_BAD_VALUE;
      pmStore.attributeId = MDC_ATTR_OP_STAT;
      pmStore.operationalState = static_cast<uint8_t>(state & 0xFF);
      return 0;
    }
    case MDC_ATTR_PM_STORE_CAPAB: {
      OwnedValue<PmStoreCapab> capab(DEF_PmStoreCapab);
      if (!decodeAttributeValue(capab, encoded)) return RESULT_BAD_VALUE;
      // Stores each flag as 0 or 1. Only the bits named below are taken; 1 to 3, 10 and 11 are not
      // looked at.
      const auto bit = [&](int32_t n) { return static_cast<uint8_t>(testBit(*capab, n)); };
      pmStore.varNoOfSegm = bit(0);
      pmStore.segmIdListSelect = bit(4);
      pmStore.epiSegEntries = bit(5);
      pmStore.periSegEntries = bit(6);
      pmStore.absTimeSelect = bit(7);
      pmStore.clearSegmByListSup = bit(8);
      pmStore.clearSegmByTimeSup = bit(9);
      pmStore.multiPerson = bit(12);
      return 0;
    }
    case MDC_ATTR_PM_STORE_LABEL_STRING: {
      OwnedValue<OCTET_STRING> label(DEF_OCTET_STRING);
      if (!decodeAttributeValue(label, encoded)) return RESULT_BAD_VALUE;
      // Copying the label allocates; the exception is turned into a result here, so callers handle
      // -7 rather than a throw.
      try {
        pmStore.label = textField(octetText(*label));
      } catch (const std::bad_alloc&) {
        consoleErr("\nMemory allocation failed in checkServices()");
        return RESULT_OUT_OF_MEMORY;
      }
      return 0;
    }
    default:
      return 0;
  }
}

// Works in two passes over the decoded report: the first counts the services, the second fills
// records allocated in between. It locks servicesMutex itself, so the caller must not hold it.
int32_t checkServices(AgentSlot& slot) {
  OwnedValue<ConfigReport> report(DEF_ConfigReport);
  if (report.decode(slot.configReport.data(), slot.configReport.size()).code != DECODE_OK) {
    return RESULT_BAD_VALUE;
  }
  const ConfigObjectList& objects = report->config_obj_list;

  // These counts size the lists that the second pass indexes without a bounds check, so both
  // passes must use the same class tests and skip null objects alike. With classes 16, 61, 61 the
  // counts are 1 and 2.
  size_t scannerCount = 0;
  size_t pmStoreCount = 0;
  for (int32_t i = 0; i < objects.count; ++i) {
    const auto* object = static_cast<const ConfigObject*>(objects.items[i]);
    if (object == nullptr) continue;
    if (isScanner(object->obj_class)) ++scannerCount;
    if (object->obj_class == MDC_MOC_VMO_PMSTORE) ++pmStoreCount;
  }

  std::vector<ScannerServiceInfo> scanners;
  std::vector<std::shared_ptr<PmStoreServiceInfo>> pmStores;
  try {
    scanners.resize(scannerCount);
    pmStores.reserve(pmStoreCount);
    for (size_t i = 0; i < pmStoreCount; ++i) {
      // Each PM-store gets its own shared record, so replacing the list drops only the list's
      // reference. Scanners are held by value and go with their list.
      pmStores.push_back(std::make_shared<PmStoreServiceInfo>());
    }
  } catch (const std::bad_alloc&) {
    consoleErr("\nMemory allocation failed in checkServices()");
    // A failure may come after some records were made; clearing both lists makes the swap install
    // empty ones rather than a partial set.
    scanners.clear();
    pmStores.clear();
    std::lock_guard<std::mutex> lock(slot.servicesMutex);
    slot.scanners.swap(scanners);
    slot.pmStores.swap(pmStores);
    return RESULT_OUT_OF_MEMORY;
  }

  // The records are not shared yet, so they are filled without the lock.
  int32_t result = 0;
  // Separate positions, since scanners and PM-stores may be mixed in the report; each list keeps
  // report order.
  size_t nextScanner = 0;
  size_t nextPmStore = 0;
  // Stops at the first failure. If the second of three PM-stores fails, the first is complete, the
  // second partly filled and the third still default-constructed, and all three are installed
  // below.
  for (int32_t i = 0; i < objects.count && result == 0; ++i) {
    const auto* object = static_cast<const ConfigObject*>(objects.items[i]);
    if (object == nullptr) continue;
    if (isScanner(object->obj_class)) {
      ScannerServiceInfo& scanner = scanners[nextScanner++];
      // Class and handle are set before the state is read, so a record whose state fails can still
      // be identified. PM-stores are handled the same way.
      scanner.objClass = object->obj_class;
      scanner.objHandle = object->obj_handle;
      result = takeScannerState(*object, scanner);
    } else if (object->obj_class == MDC_MOC_VMO_PMSTORE) {
      PmStoreServiceInfo& pmStore = *pmStores[nextPmStore++];
      pmStore.objClass = MDC_MOC_VMO_PMSTORE;
      pmStore.objHandle = object->obj_handle;
      result = takePmStoreAttributes(*object, pmStore);
    }
  }

  // The previous lists leave with the locals, after the lock is released.
  std::lock_guard<std::mutex> lock(slot.servicesMutex);
  // A swap only exchanges the vectors' storage, so the lock is held briefly however long the lists
  // are. It runs for a failed `result` too.
  slot.scanners.swap(scanners);
  slot.pmStores.swap(pmStores);
  return result;
}
