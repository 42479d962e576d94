// Configuration reports, attribute value maps and change orders.
//
// Decoded values are held in OwnedValue handles and copied into the entry's own vectors, so
// every path releases them. Vector growth is the only thing that can throw; each operation
// catches std::bad_alloc itself and turns it into -7 with its message.
#include "src/interpretation/config_report.h"

#include <cstddef>
#include <limits>
#include <new>
#include <utility>

#include "src/codec/owned_value.h"
#include "src/common/console.h"
#include "src/common/result_codes.h"
#include "src/interpretation/nomenclature.h"

namespace {

// Bytes an attribute value can be decoded from: a non-negative length, and bytes unless empty.
bool usableBytes(const uint8_t* bytes, int32_t length) {
  return length >= 0 && (bytes != nullptr || length == 0);
}

// Decodes `length` bytes into `value`; unusable bytes are refused without decoding.
template <typename T>
DecodeCode decodeBytes(OwnedValue<T>& value, const uint8_t* bytes, int32_t length) {
  if (!usableBytes(bytes, length)) return DECODE_FAILED;
  return value.decode(bytes, static_cast<size_t>(length)).code;
}

// The elements of a decoded list, as typed references (decoded lists hold no null items, but
// a list built by hand may).
template <typename T, typename Visit>
void forEachItem(const SetOfList& list, Visit visit) {
  for (int32_t i = 0; i < list.count; ++i) {
    if (list.items[i] != nullptr) visit(*static_cast<const T*>(list.items[i]));
  }
}

size_t itemCount(const SetOfList& list) {
  return list.count > 0 ? static_cast<size_t>(list.count) : 0;
}

std::vector<AttrValMapItem> copyAttrValMap(const AttrValMap& map) {
  std::vector<AttrValMapItem> items;
  items.reserve(itemCount(map));
  forEachItem<AttrValMapEntry>(map, [&](const AttrValMapEntry& e) {
    items.push_back({e.attribute_id, e.attribute_len});
  });
  return items;
}

std::vector<HandleAttrValMapItem> copyHandleAttrValMap(const HandleAttrValMap& map) {
  std::vector<HandleAttrValMapItem> items;
  items.reserve(itemCount(map));
  forEachItem<HandleAttrValMapEntry>(map, [&](const HandleAttrValMapEntry& e) {
    items.push_back({e.obj_handle, copyAttrValMap(e.attr_val_map)});
  });
  return items;
}

std::vector<int32_t> copyIds(const MetricIdList& ids) {
  std::vector<int32_t> copy;
  copy.reserve(itemCount(ids));
  forEachItem<OID_Type>(ids, [&](const OID_Type& id) { copy.push_back(id); });
  return copy;
}

std::vector<TypeValue> copyTypes(const SupplementalTypeList& types) {
  std::vector<TypeValue> copy;
  copy.reserve(itemCount(types));
  forEachItem<TYPE>(types, [&](const TYPE& t) {
    copy.push_back({static_cast<uint16_t>(t.partition), static_cast<uint16_t>(t.code)});
  });
  return copy;
}

// The number of ids in a MetricIdList whose decoding result is not checked: the ids decoded
// before a failure count. -1 when the list itself could not be allocated.
int32_t decodedIdCount(const uint8_t* value, int32_t length) {
  OwnedValue<MetricIdList> ids(DEF_MetricIdList);
  decodeBytes(ids, value, length);
  if (!ids) return -1;
  int32_t count = 0;
  forEachItem<OID_Type>(*ids, [&](const OID_Type&) { ++count; });
  return count;
}

// The map length of the object's compound value for a new number of physiological ids: a
// compound is a 2-byte count, a 2-byte length and equal-sized elements. Null when there is no
// compound in the map, or when its length cannot be derived: no ids known yet (no per-element
// length), a length too short to be a compound, or a result beyond a 32-bit length.
AttrValMapItem* rescaledCompound(ConfigObjectEntry& entry, int32_t newIdCount,
                                 int32_t& newLength) {
  for (AttrValMapItem& item : entry.attributeMap) {
    if (item.attributeId != MDC_ATTR_NU_CMPD_VAL_OBS_BASIC &&
        item.attributeId != MDC_ATTR_NU_CMPD_VAL_OBS_SIMP) {
      continue;
    }
    const int64_t currentCount = static_cast<int64_t>(entry.attributes.physioIds.size());
    if (currentCount == 0 || item.attributeLength < 4) return nullptr;
    const int64_t perElement = (item.attributeLength - 4) / currentCount;
    consoleOut("\nLength of each physio: %d \n\n", static_cast<int32_t>(perElement));
    const int64_t length = perElement * newIdCount + 4;
    if (length > std::numeric_limits<int32_t>::max()) return nullptr;
    newLength = static_cast<int32_t>(length);
    return &item;
  }
  return nullptr;
}

}  // namespace

int32_t parseConfigReport(const uint8_t* report, int32_t length,
                          std::vector<ConfigObjectEntry>& configObjects) {
  OwnedValue<ConfigReport> decoded(DEF_ConfigReport);
  if (decodeBytes(decoded, report, length) != DECODE_OK) return RESULT_BAD_VALUE;
  const ConfigObjectList& objects = decoded->config_obj_list;

  try {
    std::vector<ConfigObjectEntry> fresh(itemCount(objects));
    configObjects = std::move(fresh);
  } catch (const std::bad_alloc&) {
    // The old configuration is not kept for a report that could not be taken.
    configObjects.clear();
    consoleErr("\nMemory allocation failed in parseConfigReport()");
    return RESULT_OUT_OF_MEMORY;
  }

  for (size_t i = 0; i < configObjects.size(); ++i) {
    const ConfigObject* object = static_cast<const ConfigObject*>(objects.items[i]);
    if (object == nullptr) continue;
    ConfigObjectEntry& entry = configObjects[i];
    entry.objClass = object->obj_class;
    entry.objHandle = object->obj_handle;
    if (entry.objClass == MDC_MOC_VMO_PMSTORE) continue;

    if (parseMeasurementAttributes(*object, entry.attributes) != 0) {
      consoleErr("\nFailed to parse configuration report\n");
      return RESULT_BAD_APDU;
    }
    const int32_t mapResult = getAttrValMap(*object, entry);
    if (mapResult != 0) {
      consoleErr("\nError while obtaining Attribute Value Map. Return Value: %d", mapResult);
      return RESULT_BAD_APDU;
    }
  }
  return 0;
}

int32_t parseMeasurementAttributes(const ConfigObject& object, MeasurementAttributes& attributes) {
  const AttributeList& list = object.attributes;
  for (int32_t i = 0; i < list.count; ++i) {
    const AVA_Type* attribute = static_cast<const AVA_Type*>(list.items[i]);
    if (attribute == nullptr) continue;
    const int32_t result =
        getMeasurementAttributes(attributes, attribute->attribute_id,
                                 attribute->attribute_value.buf, attribute->attribute_value.size);
    if (result != 0) {
      consoleErr("\nParsing measurement attributes failed\n");
      return result;
    }
  }
  return 0;
}

int32_t getMeasurementAttributes(MeasurementAttributes& attributes, int32_t attributeId,
                                 const uint8_t* value, int32_t length) {
  // Each case decodes first and changes the attributes only once the value is complete.
  switch (attributeId) {
    case MDC_ATTR_ID_TYPE: {
      OwnedValue<TYPE> type(DEF_TYPE);
      if (decodeBytes(type, value, length) != DECODE_OK) return RESULT_BAD_VALUE;
      try {
        if (!attributes.type) attributes.type = std::make_unique<TypeValue>();
      } catch (const std::bad_alloc&) {
        consoleErr("\nMemory allocation failed in parseMeasurementAttributes()");
        return RESULT_OUT_OF_MEMORY;
      }
      attributes.type->partition = static_cast<uint16_t>(type->partition);
      attributes.type->code = static_cast<uint16_t>(type->code);
      return 0;
    }
    case MDC_ATTR_ID_PHYSIO: {
      OwnedValue<OID_Type> id(DEF_OID_Type);
      if (decodeBytes(id, value, length) != DECODE_OK) return RESULT_BAD_VALUE;
      try {
        attributes.physioIds = std::vector<int32_t>{*id};
      } catch (const std::bad_alloc&) {
        consoleErr("\nMemory allocation failed in getMeasurementAttributes()");
        return RESULT_OUT_OF_MEMORY;
      }
      return 0;
    }
    case MDC_ATTR_ID_PHYSIO_LIST: {
      // The decoding result is not checked: the ids decoded before a failure are taken.
      OwnedValue<MetricIdList> ids(DEF_MetricIdList);
      if (!usableBytes(value, length)) return RESULT_BAD_VALUE;
      decodeBytes(ids, value, length);
      if (!ids) {
        // Only the list record's own allocation leaves no value behind.
        consoleErr("\nMemory allocation failed in getMeasurementAttributes()");
        return RESULT_OUT_OF_MEMORY;
      }
      try {
        attributes.physioIds = copyIds(*ids);
      } catch (const std::bad_alloc&) {
        consoleErr("\nMemory allocation failed in getMeasurementAttributes()");
        return RESULT_OUT_OF_MEMORY;
      }
      return 0;
    }
    case MDC_ATTR_UNIT_CODE: {
      OwnedValue<OID_Type> unit(DEF_OID_Type);
      if (decodeBytes(unit, value, length) != DECODE_OK) return RESULT_BAD_VALUE;
      attributes.unitCode = *unit;
      return 0;
    }
    case MDC_ATTR_SUPPLEMENTAL_TYPES: {
      OwnedValue<SupplementalTypeList> types(DEF_SupplementalTypeList);
      if (decodeBytes(types, value, length) != DECODE_OK) return RESULT_BAD_VALUE;
      try {
        attributes.supplementalTypes = copyTypes(*types);
      } catch (const std::bad_alloc&) {
        consoleErr("\nMemory allocation failed in parseeasurementAttributes()");
        return RESULT_OUT_OF_MEMORY;
      }
      return 0;
    }
    default:
      return 0;
  }
}

int32_t getAttrValMap(const ConfigObject& object, ConfigObjectEntry& entry) {
  const AttributeList& list = object.attributes;
  for (int32_t i = 0; i < list.count; ++i) {
    const AVA_Type* attribute = static_cast<const AVA_Type*>(list.items[i]);
    if (attribute == nullptr) continue;
    const int32_t id = attribute->attribute_id;
    if (id != MDC_ATTR_ATTRIBUTE_VAL_MAP && id != MDC_ATTR_SCAN_HANDLE_ATTR_VAL_MAP) continue;

    const uint8_t* bytes = attribute->attribute_value.buf;
    const int32_t size = attribute->attribute_value.size;
    try {
      if (id == MDC_ATTR_ATTRIBUTE_VAL_MAP) {
        OwnedValue<AttrValMap> map(DEF_AttrValMap);
        if (decodeBytes(map, bytes, size) != DECODE_OK) {
          consoleErr("\nMDER Decodeing failed in file %s : line %d\n", __FILE__, __LINE__);
          return RESULT_BAD_VALUE;
        }
        entry.attributeMap = copyAttrValMap(*map);
        entry.handleMap.clear();
        entry.mapKind = MAP_BY_ATTRIBUTE;
      } else {
        OwnedValue<HandleAttrValMap> map(DEF_HandleAttrValMap);
        if (decodeBytes(map, bytes, size) != DECODE_OK) {
          consoleErr("\nMDER Decodeing failed in file %s : line %d\n", __FILE__, __LINE__);
          return RESULT_BAD_VALUE;
        }
        entry.handleMap = copyHandleAttrValMap(*map);
        entry.attributeMap.clear();
        entry.mapKind = MAP_BY_HANDLE;
      }
    } catch (const std::bad_alloc&) {
      consoleErr("\nMemory allocation failed in getAttrValMap()");
      return RESULT_OUT_OF_MEMORY;
    }
    return 0;
  }
  consoleErr("\n Unsuupported Object class encountered while parsing Attribute Value Map");
  return RESULT_BAD_APDU;
}

int32_t processChangeOrder(ConfigObjectEntry& entry, int32_t attributeId, const uint8_t* value,
                           int32_t length) {
  if (attributeId == MDC_ATTR_ATTRIBUTE_VAL_MAP) {
    // A new map for a metric object. mapKind stays as it is: a scanner keeps the handle map
    // its grouped observations are read with, and gets the attribute map beside it.
    OwnedValue<AttrValMap> map(DEF_AttrValMap);
    if (decodeBytes(map, value, length) != DECODE_OK) return RESULT_BAD_VALUE;
    try {
      entry.attributeMap = copyAttrValMap(*map);
    } catch (const std::bad_alloc&) {
      consoleErr("\nMemory allocation failed in parseConfigReport()");
      return RESULT_OUT_OF_MEMORY;
    }
    return 0;
  }

  // A new id list also rescales the compound's map length; the length is stored only once
  // the ids themselves have been taken, so map and ids never disagree.
  AttrValMapItem* compound = nullptr;
  int32_t compoundLength = 0;
  if (attributeId == MDC_ATTR_ID_PHYSIO_LIST && usableBytes(value, length)) {
    const int32_t newIdCount = decodedIdCount(value, length);
    if (newIdCount < 0) {
      consoleErr("\nMemory allocation failed in procesChange Order()");
      return RESULT_OUT_OF_MEMORY;
    }
    compound = rescaledCompound(entry, newIdCount, compoundLength);
  }

  if (getMeasurementAttributes(entry.attributes, attributeId, value, length) != 0) {
    consoleErr("\nError while processing configuration changes ");
    return RESULT_BAD_APDU;
  }
  if (compound != nullptr) compound->attributeLength = compoundLength;
  return 0;
}

ConfigObjectEntry* findConfigObject(std::vector<ConfigObjectEntry>& configObjects,
                                    int32_t objHandle) {
  for (ConfigObjectEntry& entry : configObjects) {
    if (entry.objHandle == objHandle) return &entry;
  }
  return nullptr;
}

void printSupplementalTypes(const MeasurementAttributes& attributes) {
  int32_t index = 0;
  for (const TypeValue& type : attributes.supplementalTypes) {
    consoleOut("\nSupplemental Type %d:\t%s :: %s", index++, getMdcSymbol(type.partition),
               getMdcSymbol(type.code));
  }
}
