// SET OF and SEQUENCE OF: count (2 bytes), content length (2 bytes), then the elements.
#include "src/codec/codec_internal.h"
#include "src/codec/kinds.h"
#include "src/codec/mder.h"
#include "src/common/result_codes.h"

#include <cerrno>

using namespace codec_detail;

namespace {

// Frees, checks, decodes and encodes lists whose elements share one type, described by members[0]
// of the list's descriptor; work on an element goes through that type's own operations. A list
// owns its items array and, once decoded, its element blocks. Decoding adds each finished element
// through setOfAdd, while encoding walks the list twice, first for the content length the header
// needs and then to write. freeElements sets count to 0 before calling setOfEmpty, so that
// elementFree, if set, is not applied to blocks already released.
void freeElements(const MemberDescriptor& element, SetOfList* list) {
  for (int32_t i = 0; i < list->count; ++i) {
    if (list->items[i] != nullptr) element.type->freeValue(element.type, list->items[i], false);
  }
  list->count = 0;
  setOfEmpty(list);
}

}  // namespace

// On success the list keeps the pointer itself; on failure the element still belongs to the
// caller, which is why setOfDecode frees it then.
int32_t setOfAdd(SetOfList* list, void* element) {
  if (list == nullptr || element == nullptr) {
    errno = EINVAL;
    return RESULT_FAILED;
  }
  if (list->count == list->capacity) {
    // Capacity goes 0, 4, 8, 16 and so on; this test keeps the doubling within int32_t.
    if (list->capacity > INT32_MAX / 2) return RESULT_FAILED;
    const int32_t capacity = list->capacity == 0 ? 4 : list->capacity * 2;
    void* grown = std::realloc(list->items, static_cast<size_t>(capacity) * sizeof(void*));
    // A failed realloc leaves the old block valid and still held by the list, so items must not be
    // overwritten before this test.
    if (grown == nullptr) return RESULT_FAILED;
    list->items = static_cast<void**>(grown);
    list->capacity = capacity;
  }
  list->items[list->count++] = element;
  return 0;
}

void setOfEmpty(SetOfList* list) {
  if (list == nullptr) return;
  // Without elementFree only the array is released, so the element blocks must have been freed
  // already or belong to someone else.
  if (list->elementFree != nullptr) {
    for (int32_t i = list->count - 1; i >= 0; --i) list->elementFree(list->items[i]);
  }
  std::free(list->items);
  list->items = nullptr;
  list->count = 0;
  list->capacity = 0;
}

void setOfFree(const TypeDescriptor* type, void* value, bool contentsOnly) {
  if (value == nullptr) return;
  freeElements(type->members[0], static_cast<SetOfList*>(value));
  if (!contentsOnly) std::free(value);
}

int32_t setOfCheck(const TypeDescriptor* type, const void* value, ConstraintReporter reporter,
                   void* key) {
  if (value == nullptr) {
    return reportViolation(reporter, key, type, value, "%s: value not given (%s:%d)", type->name,
                           __FILE__, __LINE__);
  }
  const SetOfList* list = static_cast<const SetOfList*>(value);
  for (int32_t i = 0; i < list->count; ++i) {
    // A null element passes the check, although setOfEncode refuses one.
    if (list->items[i] == nullptr) continue;
    const int32_t result = checkMember(type->members[0], list->items[i], reporter, key);
    if (result != 0) return result;
  }
  return 0;
}

DecodeResult setOfDecode(const CodecContext* context, const TypeDescriptor* type,
                         const EncodingConstraints* /*memberConstraints*/, void** slot,
                         InputCursor* cursor) {
  NestingGuard nesting(cursor);
  if (nesting.exceeded()) return decodeFailed();
  SetOfList* list = static_cast<SetOfList*>(ensureValue(slot, type));
  if (list == nullptr) return decodeFailed();
  const MemberDescriptor& element = type->members[0];
  // Decoding into a used list replaces its elements.
  if (list->count > 0) freeElements(element, list);

  if (!cursorHas(cursor, 4)) return decodeWantMore();
  const uint8_t* start = cursor->nextByte;
  const int32_t count = readUint16(cursor->nextByte);
  const int32_t length = readUint16(cursor->nextByte + 2);
  // The whole content must be present before the first element is read: a length of 6 needs 10
  // bytes counted from the header. Until then the cursor has not moved.
  if (!cursorHas(cursor, 4 + static_cast<int64_t>(length))) return decodeWantMore();
  cursorAdvance(cursor, 4);

  for (int32_t i = 0; i < count; ++i) {
    void* item = nullptr;
    const DecodeResult result =
        element.type->decodeMder(context, element.type, element.memberConstraints, &item, cursor);
    if (result.code != DECODE_OK) {
      // This item is not in the list yet, so nobody else would free it. Elements added earlier
      // stay in the list and go when the caller releases *slot.
      if (item != nullptr) element.type->freeValue(element.type, item, false);
      return {result.code, 0};
    }
    if (setOfAdd(list, item) != 0) {
      element.type->freeValue(element.type, item, false);
      return decodeFailed();
    }
  }
  // start was taken before the header, so its 4 bytes are counted as well.
  return decodeOk(cursor->nextByte - start);
}

EncodeResult setOfEncode(const TypeDescriptor* type,
                         const EncodingConstraints* /*memberConstraints*/, const void* value,
                         OutputStream* stream) {
  if (value == nullptr) return encodeFailed(type, value);
  const SetOfList* list = static_cast<const SetOfList*>(value);
  const MemberDescriptor& element = type->members[0];

  // A null stream asks each element for its size only. Three elements of 16 bits give 48 content
  // bits, a length field of 6 and a result of 80 with the header.
  int64_t contentBits = 0;
  for (int32_t i = 0; i < list->count; ++i) {
    // Testing here lets the writing loop go without a null test and finds a missing element before
    // this list writes its header.
    if (list->items[i] == nullptr) return encodeFailed(element.type, nullptr);
    const EncodeResult size =
        element.type->encodeMder(element.type, element.memberConstraints, list->items[i], nullptr);
    if (size.encoded < 0) return size;
    contentBits += size.encoded;
  }
  // A count or length beyond 16 bits cannot be written; a wrapped one would corrupt the APDU.
  const int64_t contentBytes = contentBits / 8;
  if (list->count > MAX_WIRE_LENGTH || contentBytes > MAX_WIRE_LENGTH) {
    return encodeFailed(type, value);
  }
  // The 16-bit limits are tested before this return, so an enclosing type's size pass meets them
  // too.
  if (stream == nullptr) return encodeOk(contentBits + 32);

  if (!streamWriteUint16(stream, static_cast<uint32_t>(list->count)) ||
      !streamWriteUint16(stream, static_cast<uint32_t>(contentBytes))) {
    return encodeFailed(type, value);
  }
  for (int32_t i = 0; i < list->count; ++i) {
    const EncodeResult written =
        element.type->encodeMder(element.type, element.memberConstraints, list->items[i], stream);
    if (written.encoded < 0) return written;
  }
  return encodeOk(contentBits + 32);
}
