// OCTET STRING, ANY and BIT STRING: fixed-size bytes when the size is constrained to one
// value, otherwise a 2-byte length and the bytes.
#include <cerrno>

#include "src/codec/codec_internal.h"
#include "src/codec/kinds.h"
#include "src/codec/mder.h"
#include "src/common/result_codes.h"

using namespace codec_detail;

namespace {

// Both value forms start with buf and size; the bit string adds bitsUnused after them.
struct ByteBuffer {
  uint8_t** buf;
  int32_t* size;
};

// Anything but the bit string subvariant is read as an OctetStringValue, which covers ANY too. The
// value must not be null, since its fields are addressed at once.
ByteBuffer bytesOf(const TypeDescriptor* type, void* value) {
  if (type->kindParameters.subvariant == OCTET_SUBVARIANT_BIT_STRING) {
    BitStringValue* bits = static_cast<BitStringValue*>(value);
    return {&bits->buf, &bits->size};
  }
  OctetStringValue* octets = static_cast<OctetStringValue*>(value);
  return {&octets->buf, &octets->size};
}

const uint8_t* bufferOf(const TypeDescriptor* type, const void* value, int32_t* size) {
  ByteBuffer bytes = bytesOf(type, const_cast<void*>(value));
  *size = *bytes.size;
  return *bytes.buf;
}

// Gives a bit string `width` bytes (keeping the bytes it has) and sets bit n modulo 32 in it.
void setBit(BitStringValue* value, int32_t n, int32_t width) {
  if (value == nullptr) return;
  // Growing replaces the buffer with a zeroed one, so the added bits read as 0. If the allocation
  // fails, the value stays as it was and the bit is not set.
  if (value->size < width || value->buf == nullptr) {
    uint8_t* grown = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(width) + 1, 1));
    if (grown == nullptr) return;
    if (value->buf != nullptr && value->size > 0) {
      std::memcpy(grown, value->buf, static_cast<size_t>(value->size));
    }
    std::free(value->buf);
    value->buf = grown;
  }
  value->size = width;
  value->bitsUnused = 0;
  // The masking comes before the width test: with width 2, n = 36 becomes bit 4 and is set, while
  // n = 20 stays 20 and is dropped by the test below.
  const int32_t bit = n & 31;
  if (bit >= 8 * width) return;  // a 16-bit string has no bit 16 or above
  // Bit 0 is the top bit of the first byte: n = 10 gives byte 1 and mask 0x80 >> 2 = 0x20.
  value->buf[bit / 8] = static_cast<uint8_t>(value->buf[bit / 8] | (0x80 >> (bit % 8)));
}

bool isBitString(const TypeDescriptor* type) {
  return type->kindParameters.subvariant == OCTET_SUBVARIANT_BIT_STRING;
}

// The size constraint that applies, or null for the default 2-byte length prefix.
const RangeConstraint* fixedSizeConstraint(const TypeDescriptor* type,
                                           const EncodingConstraints* memberConstraints) {
  const EncodingConstraints* constraints = effectiveConstraints(type, memberConstraints);
  if (constraints == nullptr || !(constraints->size.flags & CONSTRAINED)) return nullptr;
  return &constraints->size;
}

}  // namespace

void octetStringFree(const TypeDescriptor* type, void* value, bool contentsOnly) {
  if (value == nullptr) return;
  ByteBuffer bytes = bytesOf(type, value);
  std::free(*bytes.buf);
  *bytes.buf = nullptr;
  *bytes.size = 0;
  // contentsOnly is for a value held inline in a larger record, whose memory is not this
  // function's to free. Clearing the fields above lets such a value be freed again or refilled.
  if (!contentsOnly) std::free(value);
}

int32_t octetStringCheck(const TypeDescriptor* type, const void* value,
                         ConstraintReporter reporter, void* key) {
  if (value == nullptr) {
    return reportViolation(reporter, key, type, value, "%s: value not given (%s:%d)", type->name,
                           __FILE__, __LINE__);
  }
  return 0;
}

int32_t bitStringCheck(const TypeDescriptor* type, const void* value, ConstraintReporter reporter,
                       void* key) {
  const BitStringValue* bits = static_cast<const BitStringValue*>(value);
  if (bits == nullptr || bits->buf == nullptr) {
    return reportViolation(reporter, key, type, value, "%s: value not given (%s:%d)", type->name,
                           __FILE__, __LINE__);
  }
  if (bits->size == 1 && bits->bitsUnused != 0) {
    return reportViolation(reporter, key, type, value, "%s: invalid padding byte (%s:%d)",
                           type->name, __FILE__, __LINE__);
  }
  return 0;
}

DecodeResult octetStringDecode(const CodecContext* /*context*/, const TypeDescriptor* type,
                               const EncodingConstraints* memberConstraints, void** slot,
                               InputCursor* cursor) {
  void* value = ensureValue(slot, type);
  if (value == nullptr) return decodeFailed();

  int64_t prefix = 0;
  int64_t length = 0;
  if (const RangeConstraint* fixed = fixedSizeConstraint(type, memberConstraints)) {
    // Without a prefix the length must come from the constraint alone, so a range of sizes gives
    // nothing to read by.
    if (fixed->lowerBound != fixed->upperBound) return decodeFailed();
    // Bit string bounds count bits: a bound of 32 means 4 bytes.
    length = isBitString(type) ? fixed->lowerBound / 8 : fixed->lowerBound;
    if (length < 0) return decodeFailed();
  } else {
    if (!cursorHas(cursor, 2)) return decodeFailed();
    length = readUint16(cursor->nextByte);
    prefix = 2;
  }
  // The whole field is checked before the old contents are freed, so on short input the held bytes
  // and the cursor are unchanged.
  if (!cursorHas(cursor, prefix + length)) return decodeFailed();

  ByteBuffer bytes = bytesOf(type, value);
  std::free(*bytes.buf);
  *bytes.buf = nullptr;
  *bytes.size = 0;
  if (length > 0) {
    // The extra byte holds a terminating zero that is not counted in size, so text can also be
    // read as a C string.
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length) + 1));
    if (copy == nullptr) return decodeFailed();
    std::memcpy(copy, cursor->nextByte + prefix, static_cast<size_t>(length));
    copy[length] = 0;
    *bytes.buf = copy;
    *bytes.size = static_cast<int32_t>(length);
  }
  cursorAdvance(cursor, prefix + length);
  return decodeOk(prefix + length);
}

// With a null stream nothing is written and only the encoded length is worked out. That length is
// given in bits, not bytes.
EncodeResult octetStringEncode(const TypeDescriptor* type,
                               const EncodingConstraints* memberConstraints, const void* value,
                               OutputStream* stream) {
  if (value == nullptr) return encodeFailed(type, value);
  int32_t size = 0;
  const uint8_t* buf = bufferOf(type, value, &size);
  if (size < 0 || size > MAX_WIRE_LENGTH || (size > 0 && buf == nullptr)) {
    return encodeFailed(type, value);
  }

  if (const RangeConstraint* fixed = fixedSizeConstraint(type, memberConstraints)) {
    const int32_t lower = isBitString(type) ? fixed->lowerBound / 8 : fixed->lowerBound;
    const int32_t upper = isBitString(type) ? fixed->upperBound / 8 : fixed->upperBound;
    if (size < lower || size > upper) return encodeFailed(type, value);
    if (stream != nullptr && size > 0 && !streamWrite(stream, buf, static_cast<size_t>(size))) {
      return encodeFailed(type, value);
    }
    return encodeOk(8 * static_cast<int64_t>(size));
  }

  if (stream != nullptr) {
    if (!streamWriteUint16(stream, static_cast<uint32_t>(size)) ||
        (size > 0 && !streamWrite(stream, buf, static_cast<size_t>(size)))) {
      return encodeFailed(type, value);
    }
  }
  // The extra 16 bits are the length prefix: 5 bytes give 8 * 5 + 16 = 56.
  return encodeOk(8 * static_cast<int64_t>(size) + 16);
}

int32_t octetStringFromBuffer(OctetStringValue* value, const void* bytes, int32_t length) {
  if (value == nullptr || (bytes == nullptr && length != 0)) {
    errno = EINVAL;
    return RESULT_FAILED;
  }
  if (bytes == nullptr) {
    std::free(value->buf);
    value->buf = nullptr;
    value->size = 0;
    return 0;
  }
  // A negative length asks for the text to be measured, so bytes must then end in a zero.
  if (length < 0) length = static_cast<int32_t>(std::strlen(static_cast<const char*>(bytes)));
  // The copy is made before the old buffer is freed, so bytes may point into the value itself, and
  // a failed allocation leaves the value as it was.
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length) + 1));
  if (copy == nullptr) return RESULT_FAILED;
  if (length > 0) std::memcpy(copy, bytes, static_cast<size_t>(length));
  copy[length] = 0;
  std::free(value->buf);
  value->buf = copy;
  value->size = length;
  return 0;
}

// Null text empties the value, since length 0 takes the clearing path; other text is measured
// because of the -1.
int32_t octetStringFromText(OctetStringValue* value, const char* text) {
  return octetStringFromBuffer(value, text, text == nullptr ? 0 : -1);
}

int32_t newFixedBitString(const TypeDescriptor* type, BitStringValue* value) {
  if (type == nullptr || value == nullptr || type->encodingConstraints == nullptr ||
      type->encodingConstraints->size.flags == 0) {
    errno = EINVAL;
    return RESULT_FAILED;
  }
  const int32_t bits = type->encodingConstraints->size.lowerBound;
  // Rounds up to whole bytes: 12 bits give 2 bytes, with 16 - 12 = 4 bits left unused.
  const int32_t size = (bits + 7) / 8;
  uint8_t* buf = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(size) + 1, 1));
  if (buf == nullptr) return RESULT_FAILED;
  std::free(value->buf);
  value->buf = buf;
  value->size = size;
  value->bitsUnused = 8 * size - bits;
  return 0;
}

int32_t testBit(const BitStringValue& value, int32_t n) {
  // Bit n needs n / 8 + 1 bytes, so n = 10 needs a size of 2. Bits past the end read as 0, unlike
  // setBit, which wraps n.
  if (n < 0 || n > 31 || value.buf == nullptr || value.size < n / 8 + 1) return 0;
  return (value.buf[n / 8] & (0x80 >> (n % 8))) != 0 ? 1 : 0;
}

void setBit16(BitStringValue* value, int32_t n) { setBit(value, n, 2); }
void setBit32(BitStringValue* value, int32_t n) { setBit(value, n, 4); }
