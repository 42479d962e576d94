// CHOICE: choice value (2 bytes), length (2 bytes), then the selected alternative.
#include "src/codec/codec_internal.h"
#include "src/codec/kinds.h"

using namespace codec_detail;

namespace {

// The width of the present field differs between choice types, so it is written by offset and size
// from the descriptor. memcpy avoids assuming anything about the field's alignment or enum type.
void setPresent(const TypeDescriptor* type, void* value, int32_t present) {
  uint8_t* field = static_cast<uint8_t*>(value) + type->kindParameters.presentOffset;
  switch (type->kindParameters.presentSize) {
    case 1: {
      // Narrowed first so that the right byte is copied whatever the byte order; the first byte in
      // memory of a 4-byte 3 is 0 on a big-endian machine.
      const int8_t narrow = static_cast<int8_t>(present);
      std::memcpy(field, &narrow, 1);
      break;
    }
    case 2: {
      const int16_t narrow = static_cast<int16_t>(present);
      std::memcpy(field, &narrow, 2);
      break;
    }
    default:
      std::memcpy(field, &present, 4);
      break;
  }
}

// The selected alternative, or null when present is out of range.
const MemberDescriptor* selectedAlternative(const TypeDescriptor* type, const void* value) {
  const int32_t present = choicePresent(type, value);
  // present counts from 1, and 0 means nothing is selected: 3 names members[2].
  if (present < 1 || present > type->memberCount) return nullptr;
  return &type->members[present - 1];
}

}  // namespace

// Must mirror setPresent. The narrow forms are signed, so a one-byte 0xFF reads as -1 and is then
// rejected as out of range.
int32_t choicePresent(const TypeDescriptor* type, const void* value) {
  const uint8_t* field = static_cast<const uint8_t*>(value) + type->kindParameters.presentOffset;
  switch (type->kindParameters.presentSize) {
    case 1: {
      int8_t narrow;
      std::memcpy(&narrow, field, 1);
      return narrow;
    }
    case 2: {
      int16_t narrow;
      std::memcpy(&narrow, field, 2);
      return narrow;
    }
    default: {
      int32_t present;
      std::memcpy(&present, field, 4);
      return present;
    }
  }
}

void choiceFree(const TypeDescriptor* type, void* value, bool contentsOnly) {
  if (value == nullptr) return;
  if (const MemberDescriptor* alternative = selectedAlternative(type, value)) {
    freeMember(value, *alternative);
  }
  // Without this, a second free or a later decode into the same storage would release the
  // alternative again.
  setPresent(type, value, 0);
  if (!contentsOnly) std::free(value);
}

int32_t choiceCheck(const TypeDescriptor* type, const void* value, ConstraintReporter reporter,
                    void* key) {
  if (value == nullptr) {
    return reportViolation(reporter, key, type, value, "%s: value not given (%s:%d)", type->name,
                           __FILE__, __LINE__);
  }
  const MemberDescriptor* alternative = selectedAlternative(type, value);
  if (alternative == nullptr) {
    return reportViolation(reporter, key, type, value, "%s: no CHOICE element given (%s:%d)",
                           type->name, __FILE__, __LINE__);
  }
  const void* alternativeValue = memberValue(value, *alternative);
  // Can only happen for an alternative held by reference; an inline one always has an address
  // inside the value.
  if (alternativeValue == nullptr) {
    return reportViolation(reporter, key, type, value,
                           "%s: mandatory CHOICE element %s absent (%s:%d)", type->name,
                           alternative->name, __FILE__, __LINE__);
  }
  return checkMember(*alternative, alternativeValue, reporter, key);
}

DecodeResult choiceDecode(const CodecContext* context, const TypeDescriptor* type,
                          const EncodingConstraints* /*memberConstraints*/, void** slot,
                          InputCursor* cursor) {
  // Counts this level until the function returns, on every path, so nested input cannot recurse
  // past the depth budget when one is set.
  NestingGuard nesting(cursor);
  if (nesting.exceeded()) return decodeFailed();
  void* value = ensureValue(slot, type);
  // A value allocated here stays in the caller's slot when decoding fails later, and the caller
  // has to release it.
  if (value == nullptr) return decodeFailed();
  // Decoding into a used value replaces the alternative it held.
  if (const MemberDescriptor* previous = selectedAlternative(type, value)) {
    freeMember(value, *previous);
    // Cleared before the header is read, so an early return cannot leave present naming contents
    // already freed.
    setPresent(type, value, 0);
  }

  if (!cursorHas(cursor, 4)) return decodeWantMore();
  const uint8_t* start = cursor->nextByte;
  const uint32_t choice = static_cast<uint32_t>(readUint16(cursor->nextByte));
  const int32_t length = readUint16(cursor->nextByte + 2);
  // Waits for the whole content before moving the cursor or selecting anything. With a length of
  // 6, 10 octets must be there.
  if (!cursorHas(cursor, 4 + static_cast<int64_t>(length))) return decodeWantMore();

  int32_t present = 0;
  for (int32_t i = 0; i < type->memberCount; ++i) {
    if (type->members[i].tag == choice) {
      present = i + 1;
      break;
    }
  }
  // An unknown choice value leaves the cursor at the header and present at 0.
  if (present == 0) return decodeFailed();
  cursorAdvance(cursor, 4);
  // Stored before the member is decoded, so that choiceFree can find and release a partly filled
  // alternative.
  setPresent(type, value, present);

  const DecodeResult result = decodeMember(context, value, type->members[present - 1], cursor);
  if (result.code != DECODE_OK) return {result.code, 0};
  // Measured from the header: 4 header octets and 6 of content give 10, reported as 80 bits.
  return decodeOk(cursor->nextByte - start);
}

EncodeResult choiceEncode(const TypeDescriptor* type,
                          const EncodingConstraints* /*memberConstraints*/, const void* value,
                          OutputStream* stream) {
  if (value == nullptr) return encodeFailed(type, value);
  const MemberDescriptor* alternative = selectedAlternative(type, value);
  if (alternative == nullptr) return encodeFailed(type, value);
  const void* alternativeValue = memberValue(value, *alternative);
  if (alternativeValue == nullptr) return encodeFailed(alternative->type, alternativeValue);

  // The length goes out ahead of the content and the stream cannot be rewound, so a first pass
  // with a null stream only measures.
  const EncodeResult size = alternative->type->encodeMder(
      alternative->type, alternative->memberConstraints, alternativeValue, nullptr);
  if (size.encoded < 0) return size;
  // A length beyond 16 bits cannot be written; a wrapped one would corrupt the APDU.
  const int64_t contentBytes = size.encoded / 8;
  if (contentBytes > MAX_WIRE_LENGTH) return encodeFailed(type, value);
  // The 32 bits are the choice value and the length. Content of 48 bits gives 80, and a measuring
  // caller gets the same number as a writing one.
  if (stream == nullptr) return encodeOk(static_cast<int64_t>(size.encoded) + 32);

  if (!streamWriteUint16(stream, alternative->tag) ||
      !streamWriteUint16(stream, static_cast<uint32_t>(contentBytes))) {
    return encodeFailed(type, value);
  }
  const EncodeResult written = alternative->type->encodeMder(
      alternative->type, alternative->memberConstraints, alternativeValue, stream);
  if (written.encoded < 0) return written;
  // Reports the measured size, so both passes over the alternative must produce the same length.
  return encodeOk(static_cast<int64_t>(size.encoded) + 32);
}
