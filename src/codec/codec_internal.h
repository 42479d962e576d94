// Small helpers shared by the kind implementations: cursor reads, stream writes, result
// construction, value allocation and the nesting-depth guard.
#pragma once

#include <cstdlib>
#include <cstring>

#include "src/codec/descriptor.h"
#include "src/common/result_codes.h"

namespace codec_detail {

inline constexpr int32_t MAX_WIRE_LENGTH = 65535;  // lengths and counts are 16-bit on the wire

inline DecodeResult decodeFailed() { return {DECODE_FAILED, 0}; }
inline DecodeResult decodeWantMore() { return {DECODE_WANT_MORE, 0}; }
inline DecodeResult decodeOk(int64_t bytes) { return {DECODE_OK, static_cast<int32_t>(bytes * 8)}; }

inline EncodeResult encodeFailed(const TypeDescriptor* type, const void* value) {
  return {RESULT_FAILED, type, value};
}
inline EncodeResult encodeOk(int64_t bits) { return {static_cast<int32_t>(bits), nullptr, nullptr}; }

inline bool cursorHas(const InputCursor* cursor, int64_t bytes) {
  return cursor->bitsLeft >= bytes * 8;
}
inline void cursorAdvance(InputCursor* cursor, int64_t bytes) {
  cursor->nextByte += bytes;
  cursor->bitsLeft -= bytes * 8;
}
inline int32_t readUint16(const uint8_t* bytes) {
  return static_cast<int32_t>((static_cast<uint32_t>(bytes[0]) << 8) | bytes[1]);
}

// Writes n bytes to the stream; false when the consumer refuses them.
inline bool streamWrite(OutputStream* stream, const void* bytes, size_t length) {
  if (stream->byteConsumer(bytes, length, stream->consumerKey) < 0) return false;
  stream->bytesFlushed += static_cast<int64_t>(length);
  return true;
}
inline bool streamWriteUint16(OutputStream* stream, uint32_t number) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number)};
  return streamWrite(stream, bytes, 2);
}

// Returns the value at *slot, allocating a zero-filled one of the type's size when empty.
inline void* ensureValue(void** slot, const TypeDescriptor* type) {
  if (*slot == nullptr) *slot = std::calloc(1, type->kindParameters.valueSize);
  return *slot;
}

// The constraints that govern a value: the member's when it has its own, else the type's.
inline const EncodingConstraints* effectiveConstraints(const TypeDescriptor* type,
                                                       const EncodingConstraints* member) {
  return member != nullptr ? member : type->encodingConstraints;
}

// Address of a member's field inside a containing value.
inline void* memberField(void* container, const MemberDescriptor& member) {
  return static_cast<uint8_t*>(container) + member.offset;
}
inline const void* memberField(const void* container, const MemberDescriptor& member) {
  return static_cast<const uint8_t*>(container) + member.offset;
}

// The member's value: the field itself for inline members, the address it holds otherwise.
inline const void* memberValue(const void* container, const MemberDescriptor& member) {
  const void* field = memberField(container, member);
  if (member.flags & MEMBER_BY_REFERENCE) return *static_cast<const void* const*>(field);
  return field;
}

// Guards one level of constructed-type nesting against the call's depth budget.
class NestingGuard {
 public:
  explicit NestingGuard(InputCursor* cursor) : cursor_(cursor) { ++cursor_->depth; }
  ~NestingGuard() { --cursor_->depth; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
  bool exceeded() const { return cursor_->maxDepth != 0 && cursor_->depth > cursor_->maxDepth; }

 private:
  InputCursor* cursor_;
};

// Decodes one member of a containing value into its field (inline) or into a new value whose
// address the field receives (by reference).
inline DecodeResult decodeMember(const CodecContext* context, void* container,
                                 const MemberDescriptor& member, InputCursor* cursor) {
  void* field = memberField(container, member);
  if (member.flags & MEMBER_BY_REFERENCE) {
    return member.type->decodeMder(context, member.type, member.memberConstraints,
                                   static_cast<void**>(field), cursor);
  }
  void* inlineValue = field;
  return member.type->decodeMder(context, member.type, member.memberConstraints, &inlineValue,
                                 cursor);
}

// Releases what a member owns: the whole member value when held by reference, its contents
// when inline.
inline void freeMember(void* container, const MemberDescriptor& member) {
  void* field = memberField(container, member);
  if (member.flags & MEMBER_BY_REFERENCE) {
    void** address = static_cast<void**>(field);
    if (*address != nullptr) member.type->freeValue(member.type, *address, false);
    *address = nullptr;
  } else {
    member.type->freeValue(member.type, field, true);
  }
}

// Runs a member's check: its own when it has one, else its type's.
inline int32_t checkMember(const MemberDescriptor& member, const void* value,
                           ConstraintReporter reporter, void* key) {
  CheckFn check = member.memberCheck != nullptr ? member.memberCheck : member.type->checkConstraints;
  return check != nullptr ? check(member.type, value, reporter, key) : 0;
}

// Reports a violation, when a reporter was given, and returns RESULT_FAILED.
template <typename... Args>
int32_t reportViolation(ConstraintReporter reporter, void* key, const TypeDescriptor* type,
                        const void* value, const char* format, Args... args) {
  if (reporter != nullptr) reporter(key, type, value, format, args...);
  return RESULT_FAILED;
}

}  // namespace codec_detail
