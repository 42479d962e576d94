// SEQUENCE: the members in order, with nothing else on the wire.
#include "src/codec/codec_internal.h"
#include "src/codec/kinds.h"

using namespace codec_detail;

void sequenceFree(const TypeDescriptor* type, void* value, bool contentsOnly) {
  if (value == nullptr) return;
  // Members that were never decoded are still zero from allocation, so freeing after a partial
  // decode can visit them all. By-reference fields are nulled, which lets a value kept with
  // contentsOnly be used again.
  for (int32_t i = 0; i < type->memberCount; ++i) freeMember(value, type->members[i]);
  if (!contentsOnly) std::free(value);
}

int32_t sequenceCheck(const TypeDescriptor* type, const void* value, ConstraintReporter reporter,
                      void* key) {
  if (value == nullptr) {
    return reportViolation(reporter, key, type, value, "%s: value not given (%s:%d)", type->name,
                           __FILE__, __LINE__);
  }
  for (int32_t i = 0; i < type->memberCount; ++i) {
    const MemberDescriptor& member = type->members[i];
    const void* memberValuePtr = memberValue(value, member);
    // Every member is mandatory; a null can only come from one held by reference.
    if (memberValuePtr == nullptr) {
      return reportViolation(reporter, key, type, value, "%s: mandatory element %s absent (%s:%d)",
                             type->name, member.name, __FILE__, __LINE__);
    }
    const int32_t result = checkMember(member, memberValuePtr, reporter, key);
    // Stops at the first violation, so at most one member is reported.
    if (result != 0) return result;
  }
  return 0;
}

DecodeResult sequenceDecode(const CodecContext* context, const TypeDescriptor* type,
                            const EncodingConstraints* /*memberConstraints*/, void** slot,
                            InputCursor* cursor) {
  NestingGuard nesting(cursor);
  if (nesting.exceeded()) return decodeFailed();
  void* value = ensureValue(slot, type);
  if (value == nullptr) return decodeFailed();

  const uint8_t* start = cursor->nextByte;
  for (int32_t i = 0; i < type->memberCount; ++i) {
    const DecodeResult result = decodeMember(context, value, type->members[i], cursor);
    // The members decoded so far stay in the value, and the caller releases them with it.
    if (result.code != DECODE_OK) return {result.code, 0};
  }
  // No header is counted; a sequence without members succeeds with 0 bits.
  return decodeOk(cursor->nextByte - start);
}

// A null stream is passed on to the members, so the same loop serves for measuring, as
// choiceEncode needs.
EncodeResult sequenceEncode(const TypeDescriptor* type,
                            const EncodingConstraints* /*memberConstraints*/, const void* value,
                            OutputStream* stream) {
  if (value == nullptr) return encodeFailed(type, value);
  int64_t bits = 0;
  for (int32_t i = 0; i < type->memberCount; ++i) {
    const MemberDescriptor& member = type->members[i];
    const void* memberValuePtr = memberValue(value, member);
    // The failure names the member's type, not the sequence, to point at what is absent.
    if (memberValuePtr == nullptr) return encodeFailed(member.type, memberValuePtr);
    const EncodeResult result =
        member.type->encodeMder(member.type, member.memberConstraints, memberValuePtr, stream);
    // Octets of earlier members may already have reached the stream by then.
    if (result.encoded < 0) return result;
    // Members of 16 and 32 bits add up to 48, which an enclosing choice writes as a length of 6.
    bits += result.encoded;
  }
  return encodeOk(bits);
}
