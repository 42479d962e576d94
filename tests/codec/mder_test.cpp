// The MDER runtime over catalogue types: exact bytes of known APDUs, decode result codes on
// damaged input, the integer and string width rules, two-pass lengths and the helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "src/codec/mder.h"
#include "src/codec/types/catalogue.h"
#include "support/hex.h"

namespace {

// Owns one decoded value and releases it whatever the test's outcome.
struct Decoded {
  const TypeDescriptor* type;
  // Starts null so that the decoder allocates the record itself; a non-null slot would be filled
  // in place instead.
  void* value = nullptr;
  DecodeResult result{};

  // Only the descriptor's address is kept, so the descriptor must outlive this object, while the
  // input vector is used just during construction. Decoding runs in the body, after the member
  // initializers, because it needs value to be null already.
  Decoded(const TypeDescriptor& descriptor, const std::vector<uint8_t>& bytes,
          const CodecContext* context = nullptr)
      : type(&descriptor) {
    result = mderDecode(context, type, &value, bytes.data(), bytes.size());
  }
  // Runs after failed decodes too, so whatever part of a value was built before the failure is
  // released, and a value still null is passed on as it is.
  ~Decoded() { freeValue(type, value); }
  // A copy would hold the same value pointer and release it a second time.
  Decoded(const Decoded&) = delete;
  Decoded& operator=(const Decoded&) = delete;

  // The cast is unchecked: T has to be the struct that belongs to the descriptor given to the
  // constructor.
  template <typename T>
  T* as() const { return static_cast<T*>(value); }
};

// Returns the encoded bytes, or an empty vector when encoding fails. A failure therefore shows up
// in the hex comparisons as an empty string, and the fixed-size tests look for exactly that.
std::vector<uint8_t> encode(const TypeDescriptor& type, const void* value) {
  uint8_t* bytes = nullptr;
  size_t size = 0;
  const EncodeResult result = mderEncodeToNewBuffer(&type, value, &bytes, &size);
  if (result.encoded < 0) return {};
  std::vector<uint8_t> out(bytes, bytes + size);
  // The encoder hands over a malloc-style buffer, so it is released with free once its bytes are
  // in the vector.
  std::free(bytes);
  return out;
}

// ---- Known APDUs, decoded and encoded back to the same bytes --------------------------------

struct KnownApdu {
  const char* what;
  const char* hex;
};

// Each APDU opens with a 2-byte choice and a 2-byte length of what follows. In the GET, 00 0E
// announces 14 bytes: the 2-byte string length 00 0C and its 12 octets, which makes 18 bytes in
// all.
const KnownApdu kKnownApdus[] = {
    {"GET of all MDS attributes", "E7 00 00 0E 00 0C 00 01 01 03 00 06 00 00 00 00 00 00"},
    {"release request, normal", "E4 00 00 02 00 00"},
    {"release response, normal", "E5 00 00 02 00 00"},
    {"abort, response timeout", "E6 00 00 02 00 02"},
    {"ROER invoke 0x1234 error 23", "E7 00 00 0C 00 0A 12 34 03 00 00 04 00 17 00 00"},
    {"AARE accepted-unknown-config",
     "E3 00 00 2C 00 03 50 79 00 26 80 00 00 00 80 00 80 00 00 00 00 00 00 00 80 00 00 00 00 08"
     " 49 49 49 49 49 49 49 49 00 00 00 00 00 00 00 00 00 00"},
};

TEST(MderKnownApdus, DecodeWholeAndEncodeToTheSameBytes) {
  for (const KnownApdu& known : kKnownApdus) {
    SCOPED_TRACE(known.what);
    const std::vector<uint8_t> bytes = fromHex(known.hex);
    Decoded apdu(DEF_ApduType, bytes);
    ASSERT_EQ(apdu.result.code, DECODE_OK);
    // consumed counts bits, not bytes: the 18-byte GET gives 144.
    EXPECT_EQ(apdu.result.consumed, static_cast<int32_t>(8 * bytes.size()));
    EXPECT_EQ(toHex(encode(DEF_ApduType, apdu.value)), toHex(bytes));

    // The prst alternative carries an octet string whose bytes are themselves an encoded DataApdu.
    // The outer round trip treats them as opaque, so they are decoded and encoded again on their
    // own.
    if (apdu.as<ApduType>()->present == ApduType::PR_prst) {
      const OctetStringValue& octets = apdu.as<ApduType>()->choice.prst;
      const std::vector<uint8_t> inner(octets.buf, octets.buf + octets.size);
      Decoded data(DEF_DataApdu, inner);
      ASSERT_EQ(data.result.code, DECODE_OK);
      EXPECT_EQ(toHex(encode(DEF_DataApdu, data.value)), toHex(inner));
    }
  }
}

TEST(MderKnownApdus, DecodedFieldsOfTheGetRequest) {
  Decoded apdu(DEF_ApduType, fromHex("E7 00 00 0E 00 0C 00 01 01 03 00 06 00 00 00 00 00 00"));
  ASSERT_EQ(apdu.result.code, DECODE_OK);
  const ApduType* outer = apdu.as<ApduType>();
  // Alternatives are numbered from 1 and 0 means none chosen. This is an ASSERT because the lines
  // below read the prst member of choice, which holds meaningful data only when prst is the chosen
  // alternative.
  ASSERT_EQ(outer->present, 6);
  ASSERT_EQ(outer->choice.prst.size, 12);
  // Index 12 is one past the reported size. The decoder allocates that extra byte but does not
  // count it in size.
  EXPECT_EQ(outer->choice.prst.buf[12], 0) << "decoded octets end in a zero byte";

  const OctetStringValue& octets = outer->choice.prst;
  Decoded data(DEF_DataApdu, std::vector<uint8_t>(octets.buf, octets.buf + octets.size));
  ASSERT_EQ(data.result.code, DECODE_OK);
  const DataApdu* dataApdu = data.as<DataApdu>();
  EXPECT_EQ(dataApdu->invoke_id, 1);
  ASSERT_EQ(dataApdu->message.present, 3) << "roiv-cmip-get is the third alternative";
  EXPECT_EQ(dataApdu->message.choice.roiv_cmip_get.obj_handle, 0);
  EXPECT_EQ(dataApdu->message.choice.roiv_cmip_get.attribute_id_list.count, 0);
}

// The GET and the release request built field by field: the two-pass encoding must put the
// right lengths into every header.
TEST(MderKnownApdus, ValuesBuiltInMemoryEncodeToTheKnownBytes) {
  // Value initialization supplies the rest of the message: handle 0 and an empty attribute list.
  // These become the last six bytes, 00 00 for the handle, then a zero count and a zero length.
  DataApdu get{};
  get.invoke_id = 1;
  get.message.present = DataApdu_message::PR_roiv_cmip_get;
  const std::vector<uint8_t> inner = encode(DEF_DataApdu, &get);
  ASSERT_EQ(toHex(inner), "00 01 01 03 00 06 00 00 00 00 00 00");

  ApduType outer{};
  outer.present = ApduType::PR_prst;
  // The string gets a buffer of its own, separate from the vector's storage, which is why outer
  // has to be released below.
  ASSERT_EQ(octetStringFromBuffer(&outer.choice.prst, inner.data(), static_cast<int32_t>(inner.size())), 0);
  EXPECT_EQ(toHex(encode(DEF_ApduType, &outer)), "E7 00 00 0E 00 0C 00 01 01 03 00 06 00 00 00 00 00 00");
  // The true argument releases the contents only, since outer itself lives on the stack.
  freeValue(&DEF_ApduType, &outer, true);

  ApduType release{};
  release.present = ApduType::PR_rlrq;
  release.choice.rlrq.reason = 0;
  EXPECT_EQ(toHex(encode(DEF_ApduType, &release)), "E4 00 00 02 00 00");
}

// ---- Decode result codes ---------------------------------------------------------------------

struct DecodeCase {
  const char* what;
  const TypeDescriptor* type;
  const char* hex;
  DecodeCode expected;
  // Given in bytes and multiplied by 8 before the comparison, because the decoder reports bits.
  int32_t consumedBytes;  // checked when expected is DECODE_OK
};

TEST(MderDecode, ResultCodesOnTruncatedDamagedAndSurplusInput) {
  // A CHOICE or list header that is cut, or whose declared length exceeds the input, gives
  // DECODE_WANT_MORE; a cut integer or string gives DECODE_FAILED. The cut list element shows the
  // border: length 3 is fully present, so the list header passes, the first element takes 00 01,
  // and the second finds a single byte for its 16 bits.
  const DecodeCase cases[] = {
      {"CHOICE header cut after 3 bytes", &DEF_ApduType, "E7 00 00", DECODE_WANT_MORE, 0},
      {"CHOICE length beyond the input", &DEF_ApduType, "E4 00 00 04 00 00", DECODE_WANT_MORE, 0},
      {"unknown CHOICE value", &DEF_ApduType, "E1 00 00 02 00 00", DECODE_FAILED, 0},
      {"message choice 0x0102 is not an alternative", &DEF_DataApdu, "00 01 01 02 00 00", DECODE_FAILED, 0},
      {"list with count 0 and its length present", &DEF_AttributeIdList, "00 00 00 00", DECODE_OK, 4},
      {"list header cut", &DEF_AttributeIdList, "00 01 00", DECODE_WANT_MORE, 0},
      {"list length beyond the input even with count 0", &DEF_AttributeIdList, "00 00 00 05 00",
       DECODE_WANT_MORE, 0},
      {"list element cut inside its integer", &DEF_AttributeIdList, "00 02 00 03 00 01 00", DECODE_FAILED, 0},
      {"16-bit integer cut after one byte", &DEF_INT_U16, "01", DECODE_FAILED, 0},
      {"string length beyond the input", &DEF_OCTET_STRING, "00 05 01 02", DECODE_FAILED, 0},
      {"string length cut", &DEF_OCTET_STRING, "00", DECODE_FAILED, 0},
      {"ANY length beyond the input", &DEF_ANY, "00 03 01 02", DECODE_FAILED, 0},
      {"fixed 6-byte string cut", &DEF_AbsoluteTimeAdjust, "01 02 03 04 05", DECODE_FAILED, 0},
      {"input longer than the value", &DEF_INT_U16, "00 05 FF FF", DECODE_OK, 2},
      {"empty input for a SEQUENCE", &DEF_AbsoluteTime, "", DECODE_FAILED, 0},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.what);
    Decoded decoded(*c.type, fromHex(c.hex));
    EXPECT_EQ(decoded.result.code, c.expected);
    // Both unsuccessful codes report 0 consumed, even when some fields were read first, so
    // consumed does not tell where decoding stopped. mderDecodeReportingOffset gives that
    // position.
    EXPECT_EQ(decoded.result.consumed, c.expected == DECODE_OK ? 8 * c.consumedBytes : 0);
  }
}

// A list whose declared length is larger than its content leaves the cursor right after the
// content: the next element is read from the surplus bytes.
TEST(MderDecode, SurplusOfADeclaredListLengthIsNotSkipped) {
  // The list header says 2 objects in 16 bytes. Object 1 is class 6, handle 1, attribute count 0
  // and attribute length 2. Were those 2 declared bytes skipped, object 2 would start at 00 02 and
  // read as class 2, handle 0.
  const std::vector<uint8_t> bytes = fromHex(
      "00 02 00 10"
      " 00 06 00 01 00 00 00 02"  // object 1: attributes declare 2 bytes but hold none
      " 00 06 00 02 00 00 00 00");  // read right after object 1's attribute header
  Decoded list(DEF_ConfigObjectList, bytes);
  ASSERT_EQ(list.result.code, DECODE_OK);
  EXPECT_EQ(list.result.consumed, static_cast<int32_t>(8 * bytes.size()));
  const SetOfList* objects = list.as<SetOfList>();
  ASSERT_EQ(objects->count, 2);
  EXPECT_EQ(static_cast<ConfigObject*>(objects->items[1])->obj_class, 6);
  EXPECT_EQ(static_cast<ConfigObject*>(objects->items[1])->obj_handle, 2);
}

TEST(MderDecode, IntegerWidthsAndSigns) {
  {
    // The top bit is magnitude, not sign: 80 00 is 32768 and not -32768. MachineInteger is wide
    // enough to hold the whole unsigned 16-bit range.
    Decoded value(DEF_INT_U16, fromHex("80 00"));
    ASSERT_EQ(value.result.code, DECODE_OK);
    EXPECT_EQ(*value.as<MachineInteger>(), 32768);
  }
  {
    Decoded value(DEF_INT_U16, fromHex("FF FF"));
    ASSERT_EQ(value.result.code, DECODE_OK);
    EXPECT_EQ(*value.as<MachineInteger>(), 65535);
  }
  {
    Decoded value(DEF_INT_U8, fromHex("80"));
    ASSERT_EQ(value.result.code, DECODE_OK);
    EXPECT_EQ(*value.as<MachineInteger>(), 128);
  }
  {
    // 32-bit integers are kept as a signed big-endian byte string, not as a machine integer. With
    // the top bit set, a zero byte is put in front so the value stays positive, which makes five
    // bytes out of four.
    Decoded value(DEF_INT_U32, fromHex("FF FF FF FF"));
    ASSERT_EQ(value.result.code, DECODE_OK);
    const IntegerValue* integer = value.as<IntegerValue>();
    EXPECT_EQ(toHex(integer->buf, static_cast<size_t>(integer->size)), "00 FF FF FF FF");
  }
  {
    // With the top bit clear the four bytes are kept as they came: no sign byte is added and the
    // leading zeros are not trimmed.
    Decoded value(DEF_INT_U32, fromHex("00 00 00 05"));
    ASSERT_EQ(value.result.code, DECODE_OK);
    const IntegerValue* integer = value.as<IntegerValue>();
    EXPECT_EQ(toHex(integer->buf, static_cast<size_t>(integer->size)), "00 00 00 05");
  }
}

TEST(MderDecode, EmptyOctetStringHasNoBuffer) {
  Decoded value(DEF_OCTET_STRING, fromHex("00 00"));
  ASSERT_EQ(value.result.code, DECODE_OK);
  // The trailing zero byte of decoded strings exists only when there is content, so code reading
  // buf has to look at size or test for null first.
  EXPECT_EQ(value.as<OctetStringValue>()->buf, nullptr);
  EXPECT_EQ(value.as<OctetStringValue>()->size, 0);
  EXPECT_EQ(toHex(encode(DEF_OCTET_STRING, value.value)), "00 00");
}

TEST(MderDecode, EntryArgumentsAreChecked) {
  const uint8_t bytes[] = {0x00, 0x05};
  void* slot = nullptr;
  // The two trailing arguments are left to their defaults in the other decode calls. Here a
  // nonzero value in either one is refused, as are a null descriptor and a null input below.
  EXPECT_EQ(mderDecode(nullptr, &DEF_INT_U16, &slot, bytes, 2, 8, 0).code, DECODE_FAILED);
  EXPECT_EQ(mderDecode(nullptr, &DEF_INT_U16, &slot, bytes, 0, 0, 1).code, DECODE_FAILED);
  EXPECT_EQ(mderDecode(nullptr, nullptr, &slot, bytes, 2).code, DECODE_FAILED);
  EXPECT_EQ(mderDecode(nullptr, &DEF_INT_U16, &slot, nullptr, 2).code, DECODE_FAILED);
  freeValue(&DEF_INT_U16, slot);
}

TEST(MderDecode, NestingBudgetStopsDeepValues) {
  const std::vector<uint8_t> get = fromHex("00 01 01 03 00 06 00 00 00 00 00 00");
  const CodecContext shallow{2};  // DataApdu > message > GetArgumentSimple > list is 4 deep
  // A budget of 0 means no limit rather than no levels; passing no context at all also lets this
  // value through.
  const CodecContext unlimited{0};
  // The temporary lives until the end of the full expression, so its code is read before the
  // destructor releases the partly built value.
  EXPECT_EQ(Decoded(DEF_DataApdu, get, &shallow).result.code, DECODE_FAILED);
  EXPECT_EQ(Decoded(DEF_DataApdu, get, &unlimited).result.code, DECODE_OK);
  EXPECT_EQ(Decoded(DEF_DataApdu, get).result.code, DECODE_OK);
}

// ---- Encoding rules ---------------------------------------------------------------------------

TEST(MderEncode, MachineIntegersAreCutOrFilledToTheFieldWidth) {
  // The low 16 bits are written and higher ones are dropped without an error: 0x12345 becomes 23
  // 45. As a result -1 and 65535 give the same bytes and cannot be told apart after decoding.
  const struct {
    MachineInteger number;
    const char* expected;
  } cases[] = {{5, "00 05"}, {65535, "FF FF"}, {-1, "FF FF"}, {0x12345, "23 45"}, {32768, "80 00"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(toHex(encode(DEF_INT_U16, &c.number)), c.expected);
  }
}

TEST(MderEncode, ByteStringIntegersAreCutOrFilledToTheFieldWidth) {
  // Values that are too long lose their leading bytes, so 00 FF FF FF FF drops the sign byte.
  // Short ones are filled according to the sign of their first byte: 05 gets zeros, FE gets FF
  // bytes.
  const struct {
    const char* valueBytes;
    const char* expected;
  } cases[] = {{"00 FF FF FF FF", "FF FF FF FF"}, {"05", "00 00 00 05"}, {"FE", "FF FF FF FE"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.valueBytes);
    std::vector<uint8_t> bytes = fromHex(c.valueBytes);
    // The value borrows the vector's storage, so it must not be passed to freeValue.
    IntegerValue value{bytes.data(), static_cast<int32_t>(bytes.size())};
    EXPECT_EQ(toHex(encode(DEF_INT_U32, &value)), c.expected);
  }
  // With no bytes there is no first byte to take a sign from, and encoding fails. The callback
  // accepts whatever it is given, so the -1 comes from the encoder and not from the output side.
  IntegerValue empty{nullptr, 0};
  EXPECT_EQ(mderEncode(&DEF_INT_U32, &empty, [](const void*, size_t, void*) { return 0; }, nullptr).encoded, -1);
}

TEST(MderEncode, FixedSizeStringsRejectOtherSizes) {
  uint8_t three[3] = {1, 2, 3};
  // Three bytes for a type fixed at 16 bits, which takes two. The value is refused instead of
  // being cut the way integers are.
  BitStringValue bits{three, 3, 0};
  EXPECT_TRUE(encode(DEF_BITS_16, &bits).empty());

  uint8_t five[5] = {1, 2, 3, 4, 5};
  OctetStringValue adjust{five, 5};
  EXPECT_TRUE(encode(DEF_AbsoluteTimeAdjust, &adjust).empty());

  uint8_t two[2] = {0x80, 0x01};
  BitStringValue sixteen{two, 2, 0};
  EXPECT_EQ(toHex(encode(DEF_BITS_16, &sixteen)), "80 01") << "no length prefix";
}

TEST(MderEncode, BufferOneByteShortFails) {
  const MachineInteger reason = 0;
  ApduType release{};
  release.present = ApduType::PR_rlrq;
  release.choice.rlrq.reason = reason;
  // The encoded release request is 6 bytes: choice, length and reason, 2 bytes each. With room for
  // 5 the call fails outright instead of returning a shorter count; with 6 it reports 48 bits.
  uint8_t buffer[6];
  EXPECT_EQ(mderEncodeToBuffer(&DEF_ApduType, &release, buffer, 5).encoded, -1);
  EXPECT_EQ(mderEncodeToBuffer(&DEF_ApduType, &release, buffer, 6).encoded, 48);
}

// Size-only encoding (no stream) reports the same failures as writing would.
EncodeResult sizeOf(const TypeDescriptor& type, const void* value) {
  // Calls the descriptor's own encoder with a null output callback. Nothing is written, yet
  // encoded still holds the size in bits.
  return type.encodeMder(&type, nullptr, value, nullptr);
}

TEST(MderEncode, ChoiceOutOfRangeAndAbsentValuesFail) {
  ApduType nothing{};
  EXPECT_EQ(sizeOf(DEF_ApduType, &nothing).encoded, -1);
  // The alternatives end at 6, prst, so 7 is the first number past the range. The encoder has to
  // refuse it before using it to pick an alternative.
  nothing.present = 7;
  const EncodeResult result = sizeOf(DEF_ApduType, &nothing);
  EXPECT_EQ(result.encoded, -1);
  EXPECT_EQ(result.failedType, &DEF_ApduType);
  EXPECT_EQ(sizeOf(DEF_ApduType, nullptr).encoded, -1);
  // A valid alternative makes the same record encodable: the zero reason is a proper value, and
  // the result is 6 bytes, or 48 bits.
  nothing.present = ApduType::PR_abrt;
  EXPECT_EQ(sizeOf(DEF_ApduType, &nothing).encoded, 48);
}

// Content longer than a 16-bit length can say must not be written with a wrapped length.
TEST(MderEncode, ListOrChoiceContentBeyond65535BytesFails) {
  // One byte over the limit once the string's length is added: 65534 + 2 = 65536, which would wrap
  // to 0 in a 16-bit length field.
  std::vector<uint8_t> big(65534, 0xAB);

  ApduType apdu{};  // prst content: 2-byte length + 65534 bytes = 65536 bytes
  apdu.present = ApduType::PR_prst;
  // The string points into the vector, as the attribute value does further down, so neither is
  // released with freeValue.
  apdu.choice.prst = {big.data(), static_cast<int32_t>(big.size())};
  EXPECT_EQ(sizeOf(DEF_ApduType, &apdu).encoded, -1);
  apdu.choice.prst.size = 65533;  // exactly 65535 bytes of content still fits
  std::vector<uint8_t> out(70000);
  // 65535 content bytes plus the 4-byte CHOICE header make 65539. A buffer supplied by the caller
  // may be larger than the limit for new buffers, so this call succeeds while the next one does
  // not.
  EXPECT_EQ(mderEncodeToBuffer(&DEF_ApduType, &apdu, out.data(), out.size()).encoded, 8 * 65539);
  EXPECT_EQ(toHex(out.data(), 4), "E7 00 FF FF");
  uint8_t* bytes = nullptr;
  size_t size = 0;
  EXPECT_EQ(mderEncodeToNewBuffer(&DEF_ApduType, &apdu, &bytes, &size).encoded, -1)
      << "a new buffer holds at most 65536 bytes";
  EXPECT_EQ(bytes, nullptr);
  EXPECT_EQ(mderEncodeToNewBuffer(&DEF_ApduType, &apdu, nullptr, nullptr).encoded, -1);

  AVA_Type attribute{};  // element of 2 + 2 + 65534 bytes: the list content is too long
  attribute.attribute_value = {big.data(), static_cast<int32_t>(big.size())};
  // The list is assembled on the stack around one element and has no elementFree, so it owns
  // nothing.
  void* items[] = {&attribute};
  SetOfList list{items, 1, 1, nullptr};
  EXPECT_EQ(sizeOf(DEF_AttributeList, &list).encoded, -1);
  // The largest element that fits: 2 + 2 + 65531 = 65535 bytes of list content. The 4-byte list
  // header is not part of the declared length but does count in the encoded size.
  attribute.attribute_value.size = 65531;
  EXPECT_EQ(sizeOf(DEF_AttributeList, &list).encoded, 8 * (4 + 65535));
}

// ---- Copy and release ----------------------------------------------------------------------------

TEST(MderCopy, DeepCopyEncodesAlikeAndSharesNoBuffer) {
  // The lengths nest: 16 bytes for the result hold the 2-byte handle, the 4-byte list header and
  // 10 bytes of content. Those 10 are one attribute, a 2-byte id, a 2-byte length and 6 bytes of
  // value.
  const std::vector<uint8_t> bytes = fromHex(
      "00 01 02 03 00 10 00 00 00 01 00 0A 09 27 00 06 00 04 41 42 43 44");
  Decoded source(DEF_DataApdu, bytes);
  ASSERT_EQ(source.result.code, DECODE_OK);

  // The destination has to be zeroed before the first copy, because CopyASN replaces what is
  // already there. It comes from calloc so that freeValue can release the record itself at the
  // end.
  void* copy = std::calloc(1, sizeof(DataApdu));
  ASSERT_EQ(CopyASN(&DEF_DataApdu, copy, source.value), 0);
  EXPECT_EQ(toHex(encode(DEF_DataApdu, copy)), toHex(bytes));

  const SetOfList& from = source.as<DataApdu>()->message.choice.rors_cmip_get.attribute_list;
  const SetOfList& to = static_cast<DataApdu*>(copy)->message.choice.rors_cmip_get.attribute_list;
  ASSERT_EQ(to.count, 1);
  EXPECT_NE(to.items[0], from.items[0]);
  EXPECT_NE(static_cast<AVA_Type*>(to.items[0])->attribute_value.buf,
            static_cast<AVA_Type*>(from.items[0])->attribute_value.buf);

  // Copying again into the used destination replaces its contents without leaking them.
  ASSERT_EQ(CopyASN(&DEF_DataApdu, copy, source.value), 0);
  // A missing destination is reported as 1, so callers should compare with 0 instead of testing
  // for a negative result as with the value helpers.
  EXPECT_EQ(CopyASN(&DEF_DataApdu, nullptr, source.value), 1);
  freeValue(&DEF_DataApdu, copy);
}

TEST(MderFree, ContentsOnlyKeepsTheRecordAndReleasesWhatItOwns) {
  const std::vector<uint8_t> bytes = fromHex("00 0A 41 42 43 44 45 46 47 48 49 4A 00 02 5A 5A");
  SystemModel model{};
  // A non-null slot selects decoding in place; the decoder allocates only the string buffers
  // inside the record.
  void* slot = &model;
  ASSERT_EQ(mderDecode(nullptr, &DEF_SystemModel, &slot, bytes.data(), bytes.size()).code, DECODE_OK);
  ASSERT_EQ(slot, &model) << "decoding into a given value fills it in place";
  ASSERT_EQ(model.manufacturer.size, 10);
  freeValue(&DEF_SystemModel, &model, true);  // the record is on the stack: must not be freed
  // The buffer pointers are cleared, not just freed, so the record can be used again without
  // holding stale addresses.
  EXPECT_EQ(model.manufacturer.buf, nullptr);
  EXPECT_EQ(model.model_number.buf, nullptr);
}

// ---- Value helpers ----------------------------------------------------------------------------------

TEST(MderHelpers, OctetStringFromBuffer) {
  OctetStringValue value{};
  // Size -1 takes the length from the text's terminator, which gives 3 for "abc".
  EXPECT_EQ(octetStringFromBuffer(&value, "abc", -1), 0);
  ASSERT_EQ(value.size, 3);
  EXPECT_EQ(value.buf[3], 0);
  EXPECT_EQ(octetStringFromBuffer(&value, "xy", 2), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(value.buf)), "xy");
  // A null source is refused when the size is positive but accepted with size 0 below, where it
  // clears the value to the same null buffer and zero size that decoding an empty string gives.
  EXPECT_EQ(octetStringFromBuffer(&value, nullptr, 1), -1);
  EXPECT_EQ(value.size, 2) << "a failed call leaves the value unchanged";
  EXPECT_EQ(octetStringFromBuffer(nullptr, "a", 1), -1);
  EXPECT_EQ(octetStringFromBuffer(&value, nullptr, 0), 0);
  EXPECT_EQ(value.buf, nullptr);
  EXPECT_EQ(value.size, 0);
  EXPECT_EQ(octetStringFromText(&value, "text"), 0);
  EXPECT_EQ(value.size, 4);
  freeValue(&DEF_OCTET_STRING, &value, true);
}

TEST(MderHelpers, FixedBitStringAndUnsignedInteger) {
  BitStringValue bits{};
  // The size comes from the type's constraint, 16 bits giving 2 zeroed bytes. A type without such
  // a constraint, like DEF_OCTET_STRING below, offers nothing to derive it from.
  ASSERT_EQ(newFixedBitString(&DEF_BITS_16, &bits), 0);
  EXPECT_EQ(bits.size, 2);
  EXPECT_EQ(bits.bitsUnused, 0);
  EXPECT_EQ(bits.buf[0] | bits.buf[1], 0);
  ASSERT_EQ(newFixedBitString(&DEF_BITS_32, &bits), 0);
  EXPECT_EQ(bits.size, 4);
  EXPECT_EQ(newFixedBitString(&DEF_OCTET_STRING, &bits), -1) << "no size constraint";
  freeValue(&DEF_BITS_32, &bits, true);

  IntegerValue integer{};
  // The top bit is set, so the helper adds a leading zero byte just as the decoder does. Encoding
  // cuts that byte off again to reach the four-byte field.
  ASSERT_EQ(integerFromUnsigned32(&integer, 0xFFFFFFFFu), 0);
  EXPECT_EQ(toHex(integer.buf, 5), "00 FF FF FF FF");
  EXPECT_EQ(toHex(encode(DEF_RelativeTime, &integer)), "FF FF FF FF");
  freeValue(&DEF_INT_U32, &integer, true);
}

// elementFree receives nothing but the element, so the order of releases has to be collected in a
// global. It is cleared before each use.
std::vector<int> gFreedOrder;
// Only records the number: the elements are ints in a local array and must not be freed.
void recordFree(void* element) { gFreedOrder.push_back(*static_cast<int*>(element)); }

TEST(MderHelpers, SetOfAddGrowsAndSetOfEmptyReleasesFromTheLast) {
  int elements[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  SetOfList list{};
  list.elementFree = recordFree;
  for (int& element : elements) ASSERT_EQ(setOfAdd(&list, &element), 0);
  EXPECT_EQ(list.count, 9);
  // Capacity grows in steps larger than one, so nine elements leave room for 16.
  EXPECT_EQ(list.capacity, 16);
  EXPECT_EQ(setOfAdd(&list, nullptr), -1);
  EXPECT_EQ(setOfAdd(nullptr, &elements[0]), -1);

  gFreedOrder.clear();
  setOfEmpty(&list);
  // Exactly nine releases also show that the refused null element was not stored.
  EXPECT_EQ(gFreedOrder, (std::vector<int>{8, 7, 6, 5, 4, 3, 2, 1, 0}));
  EXPECT_EQ(list.items, nullptr);
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(list.capacity, 0);
}

// ---- Constraint checks of the generic kinds ---------------------------------------------------------

struct Report {
  int calls = 0;
  std::string format;
};
// Keeps the raw format string and ignores the arguments after it, so the expectations do not
// depend on type names, source paths or line numbers. The key is the Report handed to
// checkConstraints.
void recordReport(void* key, const TypeDescriptor*, const void*, const char* format, ...) {
  Report* report = static_cast<Report*>(key);
  ++report->calls;
  report->format = format;
}

TEST(MderCheck, GenericKindsReportTheirFirstViolation) {
  Report report;
  ApduType apdu{};
  EXPECT_EQ(checkConstraints(&DEF_ApduType, &apdu, recordReport, &report), -1);
  EXPECT_EQ(report.format, "%s: no CHOICE element given (%s:%d)");
  EXPECT_EQ(report.calls, 1);

  // Reset before each check, so that a format left over from the previous one cannot satisfy the
  // next comparison.
  report = {};
  EXPECT_EQ(checkConstraints(&DEF_SystemModel, nullptr, recordReport, &report), -1);
  EXPECT_EQ(report.format, "%s: value not given (%s:%d)");

  report = {};
  uint8_t byte = 0x80;
  BitStringValue padded{&byte, 1, 3};
  EXPECT_EQ(checkConstraints(&DEF_BIT_STRING, &padded, recordReport, &report), -1);
  EXPECT_EQ(report.format, "%s: invalid padding byte (%s:%d)");

  // The callback is optional: without one the verdict is carried by the return value alone.
  apdu.present = ApduType::PR_rlrq;
  EXPECT_EQ(checkConstraints(&DEF_ApduType, &apdu, nullptr, nullptr), 0);
}

}  // namespace

namespace {

TEST(MderDecode, ReportsWhereDecodingStopped) {
  // A GetResultSimple whose only attribute claims 9 value bytes when 2 follow.
  const std::vector<uint8_t> bytes = fromHex("00 00 00 01 00 0A 09 27 00 09 41 42");
  void* value = nullptr;
  // Starts at a value neither expectation uses, so the test notices if the call does not write it.
  size_t offset = 99;
  const DecodeResult result =
      mderDecodeReportingOffset(nullptr, &DEF_GetResultSimple, &value, bytes.data(), bytes.size(), &offset);
  EXPECT_EQ(result.code, DECODE_WANT_MORE) << "the list length is beyond the input";
  // The 2-byte handle was read, then the list was refused as a whole. Its content would start at
  // byte 6 and need 10 bytes, but only 6 remain, so the offset stays at the start of the list.
  EXPECT_EQ(offset, 2u);
  freeValue(&DEF_GetResultSimple, value);

  // The list length now matches the 6 bytes present, so decoding gets past the list header and the
  // attribute id, bytes 6 and 7, and stops at the value length in byte 8, which claims 9 bytes
  // where 2 follow.
  const std::vector<uint8_t> cut = fromHex("00 00 00 01 00 06 09 27 00 09 41 42");
  // Back to null after the release; otherwise the decoder would fill the freed record in place.
  value = nullptr;
  EXPECT_EQ(mderDecodeReportingOffset(nullptr, &DEF_GetResultSimple, &value, cut.data(), cut.size(), &offset).code,
            DECODE_FAILED);
  EXPECT_EQ(offset, 8u) << "the attribute value's length";
  freeValue(&DEF_GetResultSimple, value);
}

}  // namespace
