// Public entries of the MDER codec: decoding, encoding, copying and the value helpers.
#pragma once

#include "src/codec/descriptor.h"

// Decodes one value of `type` from `buffer`. When *slot is null a new value is allocated and
// stored there; otherwise the value at *slot is filled in place. Whatever the result, the
// caller releases a non-null *slot with type->freeValue(type, *slot, false).
DecodeResult mderDecode(const CodecContext* context, const TypeDescriptor* type, void** slot,
                        const void* buffer, size_t size, int32_t skipBits = 0,
                        int32_t unusedBits = 0);

// The same for whole bytes, also telling where decoding stopped: the offset of the first byte
// not taken (on failure, where the element that failed began or ran out of input).
DecodeResult mderDecodeReportingOffset(const CodecContext* context, const TypeDescriptor* type,
                                       void** slot, const void* buffer, size_t size,
                                       size_t* stopOffset);

// Encodes `value`, handing the bytes to `consumer` as they are produced.
EncodeResult mderEncode(const TypeDescriptor* type, const void* value, ByteConsumer consumer,
                        void* consumerKey);

// Encodes into a caller's buffer; fails (-1) when the encoding does not fit.
EncodeResult mderEncodeToBuffer(const TypeDescriptor* type, const void* value, void* buffer,
                                size_t capacity);

// Encodes into a new heap block (release with free) of exactly the encoded length.
EncodeResult mderEncodeToNewBuffer(const TypeDescriptor* type, const void* value,
                                   uint8_t** outBytes, size_t* outSize);

// Makes `destination` (a zero-filled or previously used value of `type`) an independent deep
// copy of `source`. 0 on success, 1 on failure.
int32_t CopyASN(const TypeDescriptor* type, void* destination, const void* source);

// Releases what a value owns, and the value block itself unless contentsOnly is set.
inline void freeValue(const TypeDescriptor* type, void* value, bool contentsOnly = false) {
  if (type != nullptr && value != nullptr) type->freeValue(type, value, contentsOnly);
}

// Runs the type's constraint test; 0 when the value satisfies it, -1 otherwise.
int32_t checkConstraints(const TypeDescriptor* type, const void* value,
                         ConstraintReporter reporter, void* reporterKey);

// Replaces the content of an octet string with a copy of `bytes` (length -1: up to the
// terminating zero), keeping a terminating zero after it. 0 or -1.
int32_t octetStringFromBuffer(OctetStringValue* value, const void* bytes, int32_t length);
int32_t octetStringFromText(OctetStringValue* value, const char* text);

// Gives a bit string of a fixed-size type a zero-filled buffer of the type's size.
int32_t newFixedBitString(const TypeDescriptor* type, BitStringValue* value);

// 1 when bit n is set, 0 otherwise. Bit 0 is the top bit of the first byte. Bits above 31,
// negative bit numbers and bits beyond the bytes of the value read as 0.
int32_t testBit(const BitStringValue& value, int32_t n);

// Sets bit n (bit 0 = most significant bit of the first byte) of a 16- or 32-bit bit string,
// giving it its full width first when it has fewer bytes. Bit numbers count modulo 32; a bit
// beyond the width is not set.
void setBit16(BitStringValue* value, int32_t n);
void setBit32(BitStringValue* value, int32_t n);

// Sets a byte-string integer to the 5-byte form 00 followed by n big-endian.
int32_t integerFromUnsigned32(IntegerValue* value, uint32_t n);

// The 32-bit word of a byte-string integer, read big-endian. The integer decoder puts a zero
// byte before a word whose top bit is set; with five bytes that first byte is skipped. In
// general the last four bytes are read (fewer if the value is shorter), and an empty value
// reads as 0.
uint32_t readUnsigned32(const IntegerValue& value);

// Appends an element to a list; 0 or -1 (the list unchanged).
int32_t setOfAdd(SetOfList* list, void* element);

// Applies elementFree (when set) to each element from the last to the first, releases the
// item array and sets count and capacity to 0.
void setOfEmpty(SetOfList* list);
