// INTEGER, held either as big-endian bytes (IntegerValue) or as a signed 32-bit number
// (MachineInteger). On the wire both are 1, 2 or 4 bytes, the width given by the value
// constraint.
#include "src/codec/codec_internal.h"
#include "src/codec/kinds.h"
#include "src/codec/mder.h"
#include "src/common/result_codes.h"

using namespace codec_detail;

namespace {

// Width in bytes from the value constraint, or 0 when the type has no usable width.
int32_t integerWidth(const TypeDescriptor* type, const EncodingConstraints* memberConstraints,
                     bool* isSigned) {
  // Constraints given by the containing member take precedence over those of the type itself.
  const EncodingConstraints* constraints = effectiveConstraints(type, memberConstraints);
  // Only a range with both bounds has a width; SEMI_CONSTRAINED is a different bit and ends in 0,
  // which callers treat as failure.
  if (constraints == nullptr || !(constraints->value.flags & CONSTRAINED)) return 0;
  *isSigned = constraints->value.lowerBound < 0;
  switch (constraints->value.rangeBits) {
    case 8: return 1;
    case 16: return 2;
    case 32: return 4;
    default: return 0;
  }
}

// Turns the w wire bytes at `wire` into the value bytes of an IntegerValue in `out` (room for
// w + 1 bytes); returns the number of bytes written.
int32_t wireToValueBytes(const uint8_t* wire, int32_t width, bool isSigned, uint8_t* out) {
  int32_t skip = 0;
  int32_t written = 0;
  if (isSigned) {
    // Drops leading bytes that only repeat the sign. FF FE becomes FE (-2), but 00 80 stays whole,
    // because 80 alone would read as -128. The skip + 1 test keeps at least one byte.
    while (skip + 1 < width && ((wire[skip] == 0x00 && wire[skip + 1] < 0x80) ||
                                (wire[skip] == 0xFF && wire[skip + 1] >= 0x80))) {
      ++skip;
    }
  } else if (wire[0] >= 0x80) {
    out[written++] = 0x00;  // keep the value non-negative
  }
  // Either skip or written can be above 0, not both: signed values only shrink and unsigned ones
  // only gain a byte. An unsigned FF FF therefore yields the three bytes 00 FF FF, the reason for
  // the extra byte of room in out.
  std::memcpy(out + written, wire + skip, static_cast<size_t>(width - skip));
  return written + width - skip;
}

// Writes `size` value bytes into a field of `width` bytes: sign fill on the left when shorter,
// only the last `width` bytes when longer.
bool writeIntegerBytes(OutputStream* stream, const uint8_t* bytes, int32_t size, int32_t width) {
  // Four bytes are enough because integerWidth gives no width above 4.
  uint8_t field[4];
  if (size < width) {
    // The first byte is read here, so size must be at least 1. At width 2, FE is written as FF FE
    // and 05 as 00 05.
    const uint8_t fill = bytes[0] >= 0x80 ? 0xFF : 0x00;
    std::memset(field, fill, static_cast<size_t>(width - size));
    std::memcpy(field + (width - size), bytes, static_cast<size_t>(size));
  } else {
    // This cut removes the zero byte placed before large unsigned values: 00 FF FF at width 2 goes
    // out as FF FF. Significant bytes beyond the width are dropped the same way, without an error.
    std::memcpy(field, bytes + (size - width), static_cast<size_t>(width));
  }
  return streamWrite(stream, field, static_cast<size_t>(width));
}

// Reads the integer field at the cursor into value bytes; 0 on failure.
int32_t readIntegerField(const TypeDescriptor* type, const EncodingConstraints* memberConstraints,
                         InputCursor* cursor, uint8_t* out) {
  bool isSigned = false;
  const int32_t width = integerWidth(type, memberConstraints, &isSigned);
  // On failure the cursor stays where it was. A return of 0 is unambiguous, since a successful
  // read yields at least one byte.
  if (width == 0 || !cursorHas(cursor, width)) return 0;
  const int32_t size = wireToValueBytes(cursor->nextByte, width, isSigned, out);
  cursorAdvance(cursor, width);
  return size;
}

}  // namespace

int32_t integerToInt32(const IntegerValue* value, int32_t* out) {
  if (value == nullptr || value->size <= 0 || value->buf == nullptr) {
    *out = 0;
    return 0;
  }
  const uint8_t* bytes = value->buf;
  int32_t size = value->size;
  // Sign-only bytes are removed before the size test, so the five-byte form 00 00 00 00 05 still
  // converts, to 5.
  while (size > 1 && ((bytes[0] == 0x00 && bytes[1] < 0x80) ||
                      (bytes[0] == 0xFF && bytes[1] >= 0x80))) {
    ++bytes;
    --size;
  }
  // 00 FF FF FF FF keeps all five bytes and is refused, as 4294967295 does not fit a signed 32-bit
  // number. *out is left unchanged.
  if (size > 4) return RESULT_FAILED;
  // Starting from all ones extends the sign of a short negative value: FE gives FFFFFFFE, which is
  // -2.
  uint32_t word = bytes[0] >= 0x80 ? 0xFFFFFFFFu : 0u;
  for (int32_t i = 0; i < size; ++i) word = (word << 8) | bytes[i];
  *out = static_cast<int32_t>(word);
  return 0;
}

int32_t integerFromUnsigned32(IntegerValue* value, uint32_t n) {
  if (value == nullptr) return RESULT_FAILED;
  // The old buffer must be null or from the heap. Clearing the fields straight after the free
  // means that a failed malloc leaves an empty value and not a dangling pointer.
  std::free(value->buf);
  value->buf = nullptr;
  value->size = 0;
  uint8_t* buf = static_cast<uint8_t*>(std::malloc(5));
  if (buf == nullptr) return RESULT_FAILED;
  // The leading zero keeps n non-negative when the bytes are read as two's complement; writing at
  // a width of 4 or less cuts it off again.
  buf[0] = 0x00;
  buf[1] = static_cast<uint8_t>(n >> 24);
  buf[2] = static_cast<uint8_t>(n >> 16);
  buf[3] = static_cast<uint8_t>(n >> 8);
  buf[4] = static_cast<uint8_t>(n);
  value->buf = buf;
  value->size = 5;
  return 0;
}

uint32_t readUnsigned32(const IntegerValue& value) {
  if (value.buf == nullptr || value.size <= 0) return 0;
  // For 00 80 00 00 01 reading starts at index 1 and gives 80000001 in hex. Shorter values get no
  // sign extension, unlike in integerToInt32: a single FE reads as 254.
  int32_t first = value.size > 4 ? value.size - 4 : 0;
  uint32_t word = 0;
  for (int32_t i = first; i < value.size; ++i) word = (word << 8) | value.buf[i];
  return word;
}

// ---- IntegerValue ----------------------------------------------------------------------------

void integerFree(const TypeDescriptor* /*type*/, void* value, bool contentsOnly) {
  if (value == nullptr) return;
  IntegerValue* integer = static_cast<IntegerValue*>(value);
  std::free(integer->buf);
  // With contentsOnly the block lives on, so it is left as a valid empty value that can be filled
  // or freed again.
  integer->buf = nullptr;
  integer->size = 0;
  if (!contentsOnly) std::free(value);
}

int32_t integerCheck(const TypeDescriptor* type, const void* value, ConstraintReporter reporter,
                     void* key) {
  if (value == nullptr) {
    return reportViolation(reporter, key, type, value, "%s: value not given (%s:%d)", type->name,
                           __FILE__, __LINE__);
  }
  return 0;
}

DecodeResult integerDecode(const CodecContext* /*context*/, const TypeDescriptor* type,
                           const EncodingConstraints* memberConstraints, void** slot,
                           InputCursor* cursor) {
  IntegerValue* integer = static_cast<IntegerValue*>(ensureValue(slot, type));
  if (integer == nullptr) return decodeFailed();
  bool isSigned = false;
  const int32_t width = integerWidth(type, memberConstraints, &isSigned);
  // Tested before the old buffer is released, so a failure here leaves a reused value as it was.
  // Input that is too short counts as failed, not as DECODE_WANT_MORE.
  if (width == 0 || !cursorHas(cursor, width)) return decodeFailed();

  std::free(integer->buf);
  integer->buf = nullptr;
  integer->size = 0;
  // One byte more than the wire width, for the zero that wireToValueBytes may put in front.
  uint8_t* buf = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(width) + 1));
  if (buf == nullptr) return decodeFailed();
  // This repeats the width and length tests passed above, so it does not return 0 here.
  integer->size = readIntegerField(type, memberConstraints, cursor, buf);
  integer->buf = buf;
  return decodeOk(width);
}

EncodeResult integerEncode(const TypeDescriptor* type, const EncodingConstraints* memberConstraints,
                           const void* value, OutputStream* stream) {
  const IntegerValue* integer = static_cast<const IntegerValue*>(value);
  // An empty value cannot be encoded, even though integerToInt32 reads it as 0.
  if (integer == nullptr || integer->size < 1 || integer->buf == nullptr) {
    return encodeFailed(type, value);
  }
  bool isSigned = false;
  const int32_t width = integerWidth(type, memberConstraints, &isSigned);
  if (width == 0) return encodeFailed(type, value);
  if (stream != nullptr && !writeIntegerBytes(stream, integer->buf, integer->size, width)) {
    return encodeFailed(type, value);
  }
  // The result is the field's width whatever the number of value bytes, so the size pass and the
  // writing pass agree.
  return encodeOk(8 * width);
}

// ---- MachineInteger ---------------------------------------------------------------------------

void machineIntegerFree(const TypeDescriptor* /*type*/, void* value, bool contentsOnly) {
  if (value != nullptr && !contentsOnly) std::free(value);
}

int32_t machineIntegerCheck(const TypeDescriptor* type, const void* value,
                            ConstraintReporter reporter, void* key) {
  return integerCheck(type, value, reporter, key);
}

DecodeResult machineIntegerDecode(const CodecContext* /*context*/, const TypeDescriptor* type,
                                  const EncodingConstraints* memberConstraints, void** slot,
                                  InputCursor* cursor) {
  MachineInteger* number = static_cast<MachineInteger*>(ensureValue(slot, type));
  if (number == nullptr) return decodeFailed();
  uint8_t bytes[5];
  const uint8_t* start = cursor->nextByte;
  const int32_t size = readIntegerField(type, memberConstraints, cursor, bytes);
  if (size == 0) return decodeFailed();
  // Borrows the stack array for the conversion only; it must not reach integerFree.
  const IntegerValue temporary{bytes, size};
  // An unsigned 32-bit field of 80000000 hex or more arrives as five bytes and fails here, with
  // the cursor already past the field and the number unchanged.
  if (integerToInt32(&temporary, number) != 0) return decodeFailed();
  return decodeOk(cursor->nextByte - start);
}

EncodeResult machineIntegerEncode(const TypeDescriptor* type,
                                  const EncodingConstraints* memberConstraints, const void* value,
                                  OutputStream* stream) {
  if (value == nullptr) return encodeFailed(type, value);
  bool isSigned = false;
  const int32_t width = integerWidth(type, memberConstraints, &isSigned);
  if (width == 0) return encodeFailed(type, value);
  if (stream == nullptr) return encodeOk(8 * width);

  // Shortest two's complement form of the number, then the usual fill or cut to the width.
  const uint32_t word = static_cast<uint32_t>(*static_cast<const MachineInteger*>(value));
  uint8_t bytes[4] = {static_cast<uint8_t>(word >> 24), static_cast<uint8_t>(word >> 16),
                      static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
  int32_t skip = 0;
  // 5 shortens to 05, 128 to 00 80 and -2 to FE. Stopping at 3 leaves one byte even for 0 and -1.
  while (skip < 3 && ((bytes[skip] == 0x00 && bytes[skip + 1] < 0x80) ||
                      (bytes[skip] == 0xFF && bytes[skip + 1] >= 0x80))) {
    ++skip;
  }
  const int32_t size = 4 - skip;
  const uint8_t* shortest = bytes + skip;
  // 40000 has the shortest form 00 9C 40; at width 2 the cut leaves 9C 40.
  if (!writeIntegerBytes(stream, shortest, size, width)) return encodeFailed(type, value);
  return encodeOk(8 * width);
}
