// The public entries of the codec: they set up the cursor or output stream and hand over to
// the type's own operation.
#include "src/codec/mder.h"

#include <vector>

#include "src/codec/codec_internal.h"
#include "src/common/result_codes.h"

using namespace codec_detail;

namespace {

// The largest encoding mderEncodeToNewBuffer produces: the size of its scratch area.
constexpr int64_t NEW_BUFFER_LIMIT = 65536;

// Target of copyToBuffer. The memory is borrowed, and used never exceeds capacity, which the
// subtraction in copyToBuffer relies on.
struct BufferSink {
  uint8_t* buffer;
  size_t capacity;
  size_t used;
};

int copyToBuffer(const void* bytes, size_t length, void* key) {
  BufferSink* sink = static_cast<BufferSink*>(key);
  // Comparing with the remaining room avoids the overflow that used + length could have. A piece
  // that does not fit is refused whole, and the negative result stops the encoding.
  if (length > sink->capacity - sink->used) return RESULT_FAILED;
  std::memcpy(sink->buffer + sink->used, bytes, length);
  sink->used += length;
  return 0;
}

}  // namespace

namespace {

DecodeResult decodeFromBuffer(const CodecContext* context, const TypeDescriptor* type, void** slot,
                              const void* buffer, size_t size, int32_t skipBits,
                              int32_t unusedBits, size_t* stopOffset) {
  // Set first, so that the argument failures below report offset 0.
  if (stopOffset != nullptr) *stopOffset = 0;
  if (skipBits < 0 || skipBits > 7 || unusedBits < 0 || unusedBits > 7 ||
      (unusedBits > 0 && size == 0)) {
    return decodeFailed();
  }
  if (type == nullptr || type->decodeMder == nullptr || slot == nullptr ||
      (buffer == nullptr && size > 0)) {
    return decodeFailed();
  }
  // Four bytes with 3 unused bits leave 29 bits.
  const int64_t bitsAvailable = 8 * static_cast<int64_t>(size) - unusedBits;
  if (skipBits > bitsAvailable) return decodeFailed();

  InputCursor cursor{};
  cursor.nextByte = static_cast<const uint8_t*>(buffer);
  cursor.bitOffset = skipBits;
  cursor.bitsLeft = bitsAvailable - skipBits;
  cursor.depth = 0;
  // No context means a limit of 64, but a context whose maxNestingDepth is 0 means no limit.
  cursor.maxDepth = context == nullptr ? DEFAULT_MAX_NESTING_DEPTH : context->maxNestingDepth;

  // The outermost value has no containing member, so null is passed and the type's own constraints
  // apply.
  const DecodeResult result = type->decodeMder(context, type, nullptr, slot, &cursor);
  const int64_t advanced = cursor.nextByte - static_cast<const uint8_t*>(buffer);
  // Stored before the result is tested, because the offset is wanted on failure too.
  if (stopOffset != nullptr) *stopOffset = static_cast<size_t>(advanced);
  if (result.code != DECODE_OK) return {result.code, 0};
  // bitOffset still equals skipBits, so the two cancel out: 10 bytes taken give 80 bits.
  return {DECODE_OK, static_cast<int32_t>(8 * advanced + cursor.bitOffset - skipBits)};
}

}  // namespace

DecodeResult mderDecode(const CodecContext* context, const TypeDescriptor* type, void** slot,
                        const void* buffer, size_t size, int32_t skipBits, int32_t unusedBits) {
  return decodeFromBuffer(context, type, slot, buffer, size, skipBits, unusedBits, nullptr);
}

DecodeResult mderDecodeReportingOffset(const CodecContext* context, const TypeDescriptor* type,
                                       void** slot, const void* buffer, size_t size,
                                       size_t* stopOffset) {
  return decodeFromBuffer(context, type, slot, buffer, size, 0, 0, stopOffset);
}

EncodeResult mderEncode(const TypeDescriptor* type, const void* value, ByteConsumer consumer,
                        void* consumerKey) {
  if (type == nullptr || type->encodeMder == nullptr || consumer == nullptr) {
    return encodeFailed(type, value);
  }
  OutputStream stream{consumer, consumerKey, 0};
  const EncodeResult result = type->encodeMder(type, nullptr, value, &stream);
  // The consumer may already have received bytes when this fails, for example a list header
  // written before an element that failed.
  if (result.encoded < 0) return result;
  return encodeOk(8 * stream.bytesFlushed);
}

EncodeResult mderEncodeToBuffer(const TypeDescriptor* type, const void* value, void* buffer,
                                size_t capacity) {
  // A null buffer is accepted with capacity 0; the sink then refuses the first byte.
  if (buffer == nullptr && capacity > 0) return encodeFailed(type, value);
  BufferSink sink{static_cast<uint8_t*>(buffer), capacity, 0};
  return mderEncode(type, value, copyToBuffer, &sink);
}

EncodeResult mderEncodeToNewBuffer(const TypeDescriptor* type, const void* value,
                                   uint8_t** outBytes, size_t* outSize) {
  if (outBytes == nullptr || outSize == nullptr) return encodeFailed(type, value);
  *outBytes = nullptr;
  *outSize = 0;
  if (type == nullptr || type->encodeMder == nullptr) return encodeFailed(type, value);

  // The size pass tells the exact length, so the bytes go straight into their final block.
  const EncodeResult size = type->encodeMder(type, nullptr, value, nullptr);
  if (size.encoded < 0) return size;
  // Rounds bits up to whole bytes in 64-bit arithmetic, so adding 7 cannot overflow.
  const int64_t length = (static_cast<int64_t>(size.encoded) + 7) / 8;
  if (length > NEW_BUFFER_LIMIT) return encodeFailed(type, value);

  // malloc(0) may return null, which would look like a lack of memory, so at least one byte is
  // requested.
  uint8_t* bytes = static_cast<uint8_t*>(std::malloc(length > 0 ? static_cast<size_t>(length) : 1));
  if (bytes == nullptr) return encodeFailed(type, value);
  // The capacity is the length from the size pass, so a second pass that produced more would fail
  // and not overrun the block.
  const EncodeResult written = mderEncodeToBuffer(type, value, bytes, static_cast<size_t>(length));
  if (written.encoded < 0) {
    // The outputs are still null and 0 here, so the caller has nothing to release.
    std::free(bytes);
    return written;
  }
  *outBytes = bytes;
  *outSize = static_cast<size_t>(written.encoded / 8);
  return written;
}

// Copies by encoding the source and decoding the bytes, so only what the wire form carries
// arrives, and a source that cannot be encoded or exceeds NEW_BUFFER_LIMIT cannot be copied.
int32_t CopyASN(const TypeDescriptor* type, void* destination, const void* source) {
  if (type == nullptr || destination == nullptr || source == nullptr) return 1;
  uint8_t* bytes = nullptr;
  size_t size = 0;
  // Encoding comes first, so a failure here leaves the destination untouched.
  if (mderEncodeToNewBuffer(type, source, &bytes, &size).encoded < 0) return 1;

  // The old contents must go before the memset, which would otherwise lose their pointers.
  // contentsOnly keeps the caller's block.
  type->freeValue(type, destination, true);
  std::memset(destination, 0, type->kindParameters.valueSize);
  void* slot = destination;
  // slot is not null, so decoding fills the destination in place. If it fails, the destination may
  // be partly filled and its contents still have to be released.
  const DecodeResult result = mderDecode(nullptr, type, &slot, bytes, size);
  std::free(bytes);
  return result.code == DECODE_OK ? 0 : 1;
}

int32_t checkConstraints(const TypeDescriptor* type, const void* value,
                         ConstraintReporter reporter, void* reporterKey) {
  // A type with no check function is reported as failed, not as satisfied.
  if (type == nullptr || type->checkConstraints == nullptr) return RESULT_FAILED;
  // Any nonzero result becomes RESULT_FAILED, so callers see only two outcomes.
  return type->checkConstraints(type, value, reporter, reporterKey) == 0 ? 0 : RESULT_FAILED;
}
