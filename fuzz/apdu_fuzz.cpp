// Arbitrary bytes as a received APDU: the codec must decode or refuse them without crashing,
// leaking or reading past the input, and whatever it decodes must encode back consistently.
// The same bytes then go through the APDU decoder the state machine uses.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "src/apdu/apdu_decode.h"
#include "src/codec/kinds.h"
#include "src/codec/owned_value.h"
#include "src/common/console.h"

namespace {

void walk(const TypeDescriptor* type, const void* value);

// Encodes a decoded value; when that works, its encoding must decode again and encode to the
// same bytes, and the size pass must agree with what was written.
void checkReencoding(const TypeDescriptor* type, const void* value) {
  const EncodeResult size = type->encodeMder(type, nullptr, value, nullptr);
  uint8_t* bytes = nullptr;
  size_t length = 0;
  const EncodeResult written = mderEncodeToNewBuffer(type, value, &bytes, &length);
  if (written.encoded < 0) return;
  if (size.encoded != written.encoded) __builtin_trap();

  OwnedValue<void> again(*type);
  if (again.decode(bytes, length).code != DECODE_OK) __builtin_trap();
  uint8_t* second = nullptr;
  size_t secondLength = 0;
  if (mderEncodeToNewBuffer(type, again.get(), &second, &secondLength).encoded < 0) __builtin_trap();
  if (secondLength != length || std::memcmp(bytes, second, length) != 0) __builtin_trap();
  std::free(bytes);
  std::free(second);
}

// Decodes `octets` as `type`, checks it and walks into it.
void decodeNested(const TypeDescriptor* type, const OctetStringValue& octets) {
  OwnedValue<void> inner(*type);
  if (inner.decode(octets.buf, static_cast<size_t>(octets.size)).code != DECODE_OK) return;
  checkReencoding(type, inner.get());
  walk(type, inner.get());
}

// Follows every member into nested values, decoding ANY DEFINED BY members through the
// open-type tables and PRST octets as a DataApdu.
void walk(const TypeDescriptor* type, const void* value) {
  if (value == nullptr) return;
  switch (type->kind) {
    case TypeKind::Sequence: {
      const OpenTypeSelection selection = openTypeFor(type);
      for (int32_t i = 0; i < type->memberCount; ++i) {
        const MemberDescriptor& member = type->members[i];
        const void* field = static_cast<const uint8_t*>(value) + member.offset;
        if (member.flags & MEMBER_BY_REFERENCE) field = *static_cast<const void* const*>(field);
        const bool isAny = member.type->kind == TypeKind::OctetString &&
                           member.type->kindParameters.subvariant == OCTET_SUBVARIANT_ANY;
        int32_t identifier = 0;
        if (isAny && selection.table != nullptr && openTypeIdentifier(type, value, &identifier) == 0) {
          const int32_t row = findOpenTypeRow(selection.table, identifier);
          if (row >= 0) decodeNested(selection.table[row].type, *static_cast<const OctetStringValue*>(field));
        } else {
          walk(member.type, field);
        }
      }
      break;
    }
    case TypeKind::SetOf: {
      const SetOfList* list = static_cast<const SetOfList*>(value);
      for (int32_t i = 0; i < list->count; ++i) walk(type->members[0].type, list->items[i]);
      break;
    }
    case TypeKind::Choice: {
      const int32_t present = choicePresent(type, value);
      if (present < 1 || present > type->memberCount) break;
      const MemberDescriptor& alternative = type->members[present - 1];
      const void* field = static_cast<const uint8_t*>(value) + alternative.offset;
      if (type == &DEF_ApduType && present == ApduType::PR_prst) {
        decodeNested(&DEF_DataApdu, *static_cast<const OctetStringValue*>(field));
      } else {
        walk(alternative.type, field);
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setConsoleQuiet(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    OwnedValue<ApduType> apdu(DEF_ApduType);
    if (apdu.decode(data, size).code == DECODE_OK) {
      checkReencoding(&DEF_ApduType, apdu.get());
      walk(&DEF_ApduType, apdu.get());
    }
  }
  const int32_t length = static_cast<int32_t>(size > 70000 ? 70000 : size);
  ApduKind kind = APDU_NONE;
  ApduRecord record;
  deserializeApdu(data, length, &kind, &record);
  getInvokeID(data, length);
  return 0;
}
