// The generic operations of each kind. The catalogue fills the operation slots of its
// descriptors with these; derived types reuse their base kind's and add their own check.
#pragma once

#include "src/codec/descriptor.h"

// Declares the free, check, decode and encode functions for each kind of value, with the
// signatures of the FreeFn, CheckFn, DecodeFn and EncodeFn slots. Callers reach them through a
// TypeDescriptor: the public entries call the slot of the outermost type, and a list calls the
// slots of its element type in turn. The descriptor passed in must be the one that describes the
// value, since sizes, members and constraints are read from it. A null stream makes an encode
// function report its size without writing.
void sequenceFree(const TypeDescriptor* type, void* value, bool contentsOnly);
int32_t sequenceCheck(const TypeDescriptor* type, const void* value, ConstraintReporter reporter,
                      void* key);
DecodeResult sequenceDecode(const CodecContext* context, const TypeDescriptor* type,
                            const EncodingConstraints* memberConstraints, void** slot,
                            InputCursor* cursor);
EncodeResult sequenceEncode(const TypeDescriptor* type, const EncodingConstraints* memberConstraints,
                            const void* value, OutputStream* stream);

// With contentsOnly the SetOfList block stays, empty and ready for reuse, and keeps its
// elementFree.
void setOfFree(const TypeDescriptor* type, void* value, bool contentsOnly);
// Stops at the first element that fails and returns its result; an empty list passes.
int32_t setOfCheck(const TypeDescriptor* type, const void* value, ConstraintReporter reporter,
                   void* key);
// Elements already in a reused list are freed first. The list's own member constraints are
// ignored, while those of the element's member descriptor are passed on.
DecodeResult setOfDecode(const CodecContext* context, const TypeDescriptor* type,
                         const EncodingConstraints* memberConstraints, void** slot,
                         InputCursor* cursor);
// A failure inside an element is returned unchanged, so failedType can name the inner type and not
// the list.
EncodeResult setOfEncode(const TypeDescriptor* type, const EncodingConstraints* memberConstraints,
                         const void* value, OutputStream* stream);

void choiceFree(const TypeDescriptor* type, void* value, bool contentsOnly);
int32_t choiceCheck(const TypeDescriptor* type, const void* value, ConstraintReporter reporter,
                    void* key);
DecodeResult choiceDecode(const CodecContext* context, const TypeDescriptor* type,
                          const EncodingConstraints* memberConstraints, void** slot,
                          InputCursor* cursor);
EncodeResult choiceEncode(const TypeDescriptor* type, const EncodingConstraints* memberConstraints,
                          const void* value, OutputStream* stream);
// Reads the present field of a CHOICE value (1-based alternative, 0 = none).
int32_t choicePresent(const TypeDescriptor* type, const void* value);

// OCTET STRING, ANY and BIT STRING share one implementation.
void octetStringFree(const TypeDescriptor* type, void* value, bool contentsOnly);
int32_t octetStringCheck(const TypeDescriptor* type, const void* value,
                         ConstraintReporter reporter, void* key);
int32_t bitStringCheck(const TypeDescriptor* type, const void* value, ConstraintReporter reporter,
                       void* key);
DecodeResult octetStringDecode(const CodecContext* context, const TypeDescriptor* type,
                               const EncodingConstraints* memberConstraints, void** slot,
                               InputCursor* cursor);
EncodeResult octetStringEncode(const TypeDescriptor* type,
                               const EncodingConstraints* memberConstraints, const void* value,
                               OutputStream* stream);

// Releases the byte buffer as well as the block, so the buffer must come from the heap.
void integerFree(const TypeDescriptor* type, void* value, bool contentsOnly);
// Tests only that a value is present; the bounds of the constraint are not compared.
int32_t integerCheck(const TypeDescriptor* type, const void* value, ConstraintReporter reporter,
                     void* key);
// Needs a constraint that yields a width of 1, 2 or 4 bytes; without one, decoding fails.
DecodeResult integerDecode(const CodecContext* context, const TypeDescriptor* type,
                           const EncodingConstraints* memberConstraints, void** slot,
                           InputCursor* cursor);
EncodeResult integerEncode(const TypeDescriptor* type, const EncodingConstraints* memberConstraints,
                           const void* value, OutputStream* stream);

// The number owns nothing, so with contentsOnly this does nothing and the number keeps its value.
void machineIntegerFree(const TypeDescriptor* type, void* value, bool contentsOnly);
int32_t machineIntegerCheck(const TypeDescriptor* type, const void* value,
                            ConstraintReporter reporter, void* key);
// Accepts only what fits a signed 32-bit number, whereas integerDecode also keeps larger unsigned
// words.
DecodeResult machineIntegerDecode(const CodecContext* context, const TypeDescriptor* type,
                                  const EncodingConstraints* memberConstraints, void** slot,
                                  InputCursor* cursor);
EncodeResult machineIntegerEncode(const TypeDescriptor* type,
                                  const EncodingConstraints* memberConstraints, const void* value,
                                  OutputStream* stream);

// Converts a byte-string integer to a signed 32-bit number. 0, or -1 when it has more than
// four significant bytes. An empty value converts to 0.
int32_t integerToInt32(const IntegerValue* value, int32_t* out);
