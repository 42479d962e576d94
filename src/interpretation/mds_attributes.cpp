// MDS attributes into MdsInfo.
//
// Each attribute is decoded with the type of its row in the attribute table, held in an
// OwnedValue so every path releases it, and only a completely decoded attribute changes the
// MdsInfo. The one thing that can throw is std::string allocation (and the console's buffer
// for a long line); getAttributes turns std::bad_alloc into -7 with its message.
#include "src/interpretation/mds_attributes.h"

#include <algorithm>
#include <new>
#include <string>

#include "src/codec/types/catalogue.h"
#include "src/common/console.h"
#include "src/common/hex_dump.h"
#include "src/common/printable_text.h"
#include "src/common/result_codes.h"
#include "src/interpretation/attribute_bytes.h"
#include "src/interpretation/nomenclature.h"
#include "src/interpretation/values.h"
#include "src/model/text_field.h"

namespace {

// An MDC_ATTR_SYS_ID value is three OUI bytes followed by five device id bytes. takeSystemId
// indexes all eight, so its check against this size has to come before the first read.
constexpr int32_t SYSTEM_ID_SIZE = 8;

// The attribute table row of `id`, provided it holds the type this file reads the value as;
// null otherwise (the value is then treated as undecodable rather than misread).
const OpenTypeRow* attributeRow(int32_t id, const TypeDescriptor& expected) {
  // A negative index means that the id has no row. Descriptors are compared by address: each
  // function below decodes with row.type and then reads the result as its own C++ type, so a row
  // with another descriptor must not get through.
  const int32_t index = findOpenTypeRow(OPEN_TYPES_ATTRIBUTES, id);
  if (index < 0 || OPEN_TYPES_ATTRIBUTES[index].type != &expected) return nullptr;
  return &OPEN_TYPES_ATTRIBUTES[index];
}

// List items are untyped pointers, so the caller must name as T the element type of the descriptor
// that decoded the list. Null items are skipped and the order is kept.
template <typename T, typename Visit>
void forEachItem(const SetOfList& list, Visit visit) {
  for (int32_t i = 0; i < list.count; ++i) {
    if (list.items[i] != nullptr) visit(*static_cast<const T*>(list.items[i]));
  }
}

// Both texts are built and logged before the first assignment, so an allocation failure up to that
// point leaves the old manufacturer and model number in place. Only the console gets the
// printableText form; the fields take the text as received.
int32_t takeSystemModel(const OpenTypeRow& row, const OctetStringValue& encoded, MdsInfo& mds) {
  OwnedValue<SystemModel> model(*row.type);
  if (!decodeAttributeValue(model, encoded)) return RESULT_BAD_VALUE;
  const std::string manufacturer = octetText(model->manufacturer);
  const std::string modelNumber = octetText(model->model_number);
  consoleOut("\t%s: \n\t\tManufacturer: %s\n\t\tModel Number: %s\n", row.label,
             printableText(manufacturer).c_str(), printableText(modelNumber).c_str());
  mds.manufacturer = textField(manufacturer);
  mds.modelNumber = textField(modelNumber);
  return 0;
}

// The whole list is decoded before the first entry is visited. Entries of the same spec_type
// overwrite each other, so the last one wins, and other spec types are passed over without a
// message.
int32_t takeProductionSpec(const OpenTypeRow& row, const OctetStringValue& encoded,
                           MdsInfo& mds) {
  OwnedValue<ProductionSpec> spec(*row.type);
  if (!decodeAttributeValue(spec, encoded)) return RESULT_BAD_VALUE;
  forEachItem<ProdSpecEntry>(*spec, [&](const ProdSpecEntry& entry) {
    if (entry.spec_type == PROD_SPEC_SERIAL_NUMBER) {
      const std::string text = octetText(entry.prod_spec);
      mds.serialNumber = textField(text);
      consoleOut("\n\tSerial Number: %s", printableText(text).c_str());
    } else if (entry.spec_type == PROD_SPEC_FW_REVISION) {
      const std::string text = octetText(entry.prod_spec);
      mds.firmwareVersion = textField(text);
      consoleOut("\n\tFirmware Version: %s", printableText(text).c_str());
    }
  });
  return 0;
}

int32_t takeSystemId(const OpenTypeRow& row, const OctetStringValue& encoded, MdsInfo& mds) {
  OwnedValue<OCTET_STRING> id(*row.type);
  if (!decodeAttributeValue(id, encoded)) return RESULT_BAD_VALUE;
  // Rejected before any field is written, so the slot keeps its earlier OUI and device id.
  if (id->buf == nullptr || id->size != SYSTEM_ID_SIZE) {
    consoleErr("\nIncorrect MDC_ATTR_SYS_ID size; != 64 bits");
    return RESULT_BAD_APDU;
  }
  const uint8_t* b = id->buf;
  // Most significant byte first: 00 1A 2B gives 0x001A2B, which is 6699. Three bytes reach at most
  // 0xFFFFFF, so the signed result is never negative.
  mds.oui = static_cast<int32_t>((uint32_t{b[0]} << 16) | (uint32_t{b[1]} << 8) | b[2]);
  uint64_t deviceId = 0;
  // Shifts in bytes 3 to 7, most significant first; 00 00 00 01 02 becomes 258. Forty bits do not
  // fit an int32_t, hence the 64-bit accumulator.
  for (int i = 3; i < SYSTEM_ID_SIZE; ++i) deviceId = (deviceId << 8) | b[i];
  mds.deviceId = deviceId;
  // The view does not own its bytes, so it must not be kept beyond the life of `id`.
  const std::string_view bytes = octetBytes(*id);
  consoleOut("\t%s: OUI: %d (%s)\tDID: %llu (%s)\n", row.label, mds.oui,
             printableText(bytes.substr(0, 3)).c_str(), static_cast<unsigned long long>(mds.deviceId),
             printableText(bytes.substr(3)).c_str());
  return 0;
}

// Only logs: no MdsInfo field changes. A value that does not decode still returns -3 and thereby
// ends the walk in getAttributes.
int32_t printAbsoluteTime(const OpenTypeRow& row, const OctetStringValue& encoded) {
  OwnedValue<AbsoluteTime> time(*row.type);
  if (!decodeAttributeValue(time, encoded)) return RESULT_BAD_VALUE;
  consoleOut("\t%s: %s\n", row.label, formatAbsoluteTime(*time).c_str());
  return 0;
}

int32_t printConfigId(const OpenTypeRow& row, const OctetStringValue& encoded) {
  OwnedValue<ConfigId> id(*row.type);
  if (!decodeAttributeValue(id, encoded)) return RESULT_BAD_VALUE;
  consoleOut("\t%s: %u\n", row.label, static_cast<unsigned>(*id));
  return 0;
}

// The Continua figures of one certification data list.
struct ContinuaFigures {
  // The zero defaults are what a list without a matching Continua entry writes into MdsInfo.
  // `certified` turns 1 only through a version structure; a regulation structure alone leaves it
  // 0.
  uint8_t certified = 0;
  int32_t majorVersion = 0;
  int32_t minorVersion = 0;
  int32_t regulated = 0;
};

// Works in two levels: the list is decoded first, then the auth_body_data of each Continua entry,
// which is itself an encoded value. The figures are gathered in a local and copied at the end, so
// a bad nested value leaves all four MdsInfo fields untouched.
int32_t takeRegCertDataList(const OctetStringValue& encoded, const TypeDescriptor& listType,
                            MdsInfo& mds) {
  OwnedValue<RegCertDataList> list(listType);
  if (!decodeAttributeValue(list, encoded)) return RESULT_BAD_VALUE;
  ContinuaFigures figures;
  for (int32_t i = 0; i < list->count; ++i) {
    const auto* entry = static_cast<const RegCertData*>(list->items[i]);
    if (entry == nullptr || entry->auth_body_and_struc_type.auth_body != AUTH_BODY_CONTINUA) {
      continue;
    }
    const int32_t structure = entry->auth_body_and_struc_type.auth_body_struc_type;
    if (structure == CONTINUA_VERSION_STRUCT) {
      OwnedValue<ContinuaBodyStruct> body(DEF_ContinuaBodyStruct);
      if (!decodeAttributeValue(body, entry->auth_body_data)) return RESULT_BAD_VALUE;
      figures.certified = 1;
      figures.majorVersion = body->major_IG_version;
      figures.minorVersion = body->minor_IG_version;
    } else if (structure == CONTINUA_REG_STRUCT) {
      OwnedValue<ContinuaRegStruct> reg(DEF_ContinuaRegStruct);
      if (!decodeAttributeValue(reg, entry->auth_body_data)) return RESULT_BAD_VALUE;
      const BitStringValue& bits = reg->regulation_bit_field;
      // At most four bytes are taken because they are packed into a 32-bit word; a null buffer
      // counts as empty and gives 0. With the first byte highest, 80 00 becomes 0x8000, stored as
      // 32768.
      const int32_t size = bits.buf == nullptr ? 0 : std::min(bits.size, int32_t{4});
      uint32_t word = 0;
      for (int32_t k = 0; k < size; ++k) word = (word << 8) | bits.buf[k];
      figures.regulated = static_cast<int32_t>(word);
    }
  }
  mds.continuaCertified = figures.certified;
  mds.continuaMajorVersion = figures.majorVersion;
  mds.continuaMinorVersion = figures.minorVersion;
  mds.regulated = figures.regulated;
  return 0;
}

// Announces itself before the row lookup, with the symbol from getMdcSymbol, so the log line
// appears even when the value cannot be decoded.
int32_t takeTypeSpecList(const OctetStringValue& encoded, MdsInfo& mds) {
  consoleOut("\nFound attribute %s\n", getMdcSymbol(MDC_ATTR_SYS_TYPE_SPEC_LIST));
  const OpenTypeRow* row = attributeRow(MDC_ATTR_SYS_TYPE_SPEC_LIST, DEF_TypeVerList);
  if (row == nullptr) return RESULT_BAD_VALUE;
  OwnedValue<TypeVerList> list(*row->type);
  if (!decodeAttributeValue(list, encoded)) return RESULT_BAD_VALUE;
  // The count is tested before items[0] is read. An empty list and a null first item are handled
  // alike, and later specializations are ignored.
  const auto* first =
      list->count > 0 ? static_cast<const TypeVer*>(list->items[0]) : nullptr;
  if (first == nullptr) {
    mds.deviceSpecialization = 0;
    return 0;
  }
  consoleOut("\tDevice Specialization: %s\n",
             getMdcSymbol(static_cast<uint32_t>(first->type)));
  mds.deviceSpecialization = first->type;
  return 0;
}

// The attributes announced with "Found attribute" and their row's symbol.
int32_t takeAnnouncedAttribute(int32_t id, const OctetStringValue& encoded, MdsInfo& mds) {
  const TypeDescriptor* expected = nullptr;
  // Picks the type that the matching function below will read, so that attributeRow can verify the
  // table before anything is announced or decoded.
  switch (id) {
    case MDC_ATTR_ID_MODEL: expected = &DEF_SystemModel; break;
    case MDC_ATTR_ID_PROD_SPECN: expected = &DEF_ProductionSpec; break;
    case MDC_ATTR_SYS_ID: expected = &DEF_OCTET_STRING; break;
    case MDC_ATTR_TIME_ABS: expected = &DEF_AbsoluteTime; break;
    case MDC_ATTR_DEV_CONFIG_ID: expected = &DEF_ConfigId; break;
    case MDC_ATTR_REG_CERT_DATA_LIST: expected = &DEF_RegCertDataList; break;
    default: return RESULT_BAD_VALUE;
  }
  const OpenTypeRow* row = attributeRow(id, *expected);
  if (row == nullptr) return RESULT_BAD_VALUE;
  consoleOut("\nFound attribute %s\n", row->symbol);
  // Must list the same ids as the switch above. The default stands for the certification list, so
  // an id added only above would be decoded as RegCertDataList.
  switch (id) {
    case MDC_ATTR_ID_MODEL: return takeSystemModel(*row, encoded, mds);
    case MDC_ATTR_ID_PROD_SPECN: return takeProductionSpec(*row, encoded, mds);
    case MDC_ATTR_SYS_ID: return takeSystemId(*row, encoded, mds);
    case MDC_ATTR_TIME_ABS: return printAbsoluteTime(*row, encoded);
    case MDC_ATTR_DEV_CONFIG_ID: return printConfigId(*row, encoded);
    default: return takeRegCertDataList(encoded, *row->type, mds);
  }
}

int32_t takeAttribute(const AVA_Type& attribute, MdsInfo& mds) {
  const int32_t id = attribute.attribute_id;
  const OctetStringValue& encoded = attribute.attribute_value;
  switch (id) {
    case MDC_ATTR_ID_MODEL:
    case MDC_ATTR_ID_PROD_SPECN:
    case MDC_ATTR_SYS_ID:
    case MDC_ATTR_TIME_ABS:
    case MDC_ATTR_DEV_CONFIG_ID:
    case MDC_ATTR_REG_CERT_DATA_LIST:
      return takeAnnouncedAttribute(id, encoded, mds);
    case MDC_ATTR_SYS_TYPE_SPEC_LIST:
      return takeTypeSpecList(encoded, mds);
    // Attributes without a decoder are dumped as raw bytes and count as success, so an unfamiliar
    // id does not stop the ones after it.
    default: {
      const std::string_view bytes = octetBytes(encoded);
      const std::string header = "\nAttribute ID " + std::to_string(id) + " found of size " +
                                 std::to_string(bytes.size()) + ". Not parsing it at the moment";
      dumpHexEntry(header, "attriute-value:", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      return 0;
    }
  }
}

}  // namespace

// Stops at the first attribute that fails and returns its result. Attributes already taken stay in
// slot.mds; there is no rollback.
int32_t getAttributes(const SetOfList& attributeList, AgentSlot& slot) {
  MdsInfo& mds = slot.mds;
  try {
    for (int32_t i = 0; i < attributeList.count; ++i) {
      const auto* attribute = static_cast<const AVA_Type*>(attributeList.items[i]);
      if (attribute == nullptr) continue;
      const int32_t result = takeAttribute(*attribute, mds);
      if (result != 0) return result;
    }
    // Reached only when every attribute was taken. It prints the slot's figures, which are those
    // from before the call if the list held no certification data.
    consoleOut("\n\nContinua Certified:\t%d\n\tVersion:%llu.%llu\n\tRegulated:%d",
               mds.continuaCertified,
               static_cast<unsigned long long>(mds.continuaMajorVersion),
               static_cast<unsigned long long>(mds.continuaMinorVersion), mds.regulated);
  } catch (const std::bad_alloc&) {
    // Stack unwinding has already released the decoded values by now; fields stored before the
    // failure remain.
    consoleErr("\nMemory allocation failed in getAttributes()");
    return RESULT_OUT_OF_MEMORY;
  }
  return 0;
}
