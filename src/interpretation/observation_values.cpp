// Observed attribute values into items: numbers (single and compound), absolute times,
// active periods, enumerations and unit codes; and the change orders of PM-stores.
//
// Every value is decoded with the MDER decoder from exactly the attribute's bytes, so a
// value never reads past its attribute however its map or its own counts read.
#include <cstring>
#include <new>

#include "src/codec/owned_value.h"
#include "src/common/console.h"
#include "src/common/result_codes.h"
#include "src/interpretation/nomenclature.h"
#include "src/interpretation/scan_report_internal.h"
#include "src/interpretation/scan_reports.h"
#include "src/interpretation/values.h"

namespace {


template <typename T>
bool decodes(OwnedValue<T>& value, const uint8_t* bytes, int32_t length) {
  // The negative test must precede the cast to size_t, where -1 would turn into a huge length. A
  // null pointer is let through only with length 0, leaving the verdict on empty input to the
  // decoder.
  if (length < 0 || (bytes == nullptr && length > 0)) return false;
  return value.decode(bytes, static_cast<size_t>(length)).code == DECODE_OK;
}

template <typename T>
bool decodes(OwnedValue<T>& value, const ObservedAttribute& attribute) {
  return decodes(value, attribute.value, attribute.length);
}

// decodeSfloat fills value and precision and returns the special-value code, which tells whether
// there is an ordinary number at all. The cast keeps the low 16 bits, so a word that was
// sign-extended to -1 is read as 0xFFFF.
NumericValue numberFromSfloat(int32_t word) {
  NumericValue v;
  v.specialValue = decodeSfloat(static_cast<uint16_t>(word), v.value, v.precision);
  return v;
}

NumericValue numberFromFloat(const IntegerValue& word) {
  NumericValue v;
  v.specialValue = decodeFloat(readUnsigned32(word), v.value, v.precision);
  return v;
}

void irregularSize(int32_t length) {
  consoleErr("\nIrregular size for measurement type. Received size: %d ", length);
}

// A single number: 2 bytes SFLOAT-Type, 4 bytes FLOAT-Type.
int32_t decodeBasicNumber(const ObservedAttribute& attribute, NumericValue& number) {
  // The length alone selects the format, whichever attribute id brought the value. `number` is
  // assigned only after a successful decode, so callers can append or store it without cleaning up
  // on failure.
  if (attribute.length == 2) {
    OwnedValue<BasicNuObsValue> word(DEF_BasicNuObsValue);
    if (!decodes(word, attribute)) return RESULT_BAD_VALUE;
    number = numberFromSfloat(*word);
    return 0;
  }
  if (attribute.length == 4) {
    OwnedValue<FLOAT_Type> word(DEF_FLOAT_Type);
    if (!decodes(word, attribute)) return RESULT_BAD_VALUE;
    number = numberFromFloat(*word);
    return 0;
  }
  // Every other length ends here, including 0 and 3, and is logged before the attribute fails.
  irregularSize(attribute.length);
  return RESULT_BAD_VALUE;
}

// Returns 0 when there is no metric or the list of ids is shorter than the compound: with two ids,
// the third number gets 0 but is still kept.
int32_t physioIdAt(const MeasurementAttributes* metric, size_t position) {
  if (metric == nullptr || position >= metric->physioIds.size()) return 0;
  return metric->physioIds[position];
}

// The numbers of a decoded compound list, each given the physiological id of its position.
template <typename Element, typename ToNumber>
void takeCompound(const SetOfList& list, const MeasurementAttributes* metric, ObservedItem& item,
                  ToNumber toNumber) {
  // A negative count is treated as empty. Reserving up front means the loop does not reallocate
  // when the item starts without values.
  const size_t count = list.count > 0 ? static_cast<size_t>(list.count) : 0;
  item.values.reserve(count);
  for (size_t j = 0; j < count; ++j) {
    NumericValue v = toNumber(*static_cast<const Element*>(list.items[j]));
    v.physioId = physioIdAt(metric, j);
    item.values.push_back(v);
  }
}

// A compound whose element format follows from its element size: (length - 4) / count bytes,
// 2 for SFLOAT-Type elements, 4 for FLOAT-Type elements. A list that fails part-way fails the
// attribute, as the single forms do. `elementSize` receives the size (0 for an empty list);
// 1 means a size neither form takes.
int32_t decodeSizedCompound(const ObservedAttribute& attribute, const MeasurementAttributes* metric,
                            ObservedItem& item, int32_t& elementSize) {
  elementSize = 0;
  // The header is two bytes of count and two of length. Requiring four bytes makes the direct
  // reads of value[0] and value[1] below valid.
  if (attribute.length < 4 || attribute.value == nullptr) return RESULT_BAD_VALUE;
  const int32_t count = (attribute.value[0] << 8) | attribute.value[1];
  if (count == 0) {
    // An empty list: nothing to divide by, and nothing to decode beyond its header.
    OwnedValue<SetOfList> list(DEF_BasicNuObsValueCmp);
    return decodes(list, attribute) ? 0 : RESULT_BAD_VALUE;
  }
  // Ten bytes with a count of 3 give 6 / 3 = 2, so SFLOAT; sixteen give 12 / 3 = 4, so FLOAT. The
  // division drops any remainder, so it only chooses a descriptor and the decoder still has to
  // accept the bytes.
  elementSize = (attribute.length - 4) / count;
  if (elementSize == 2) {
    OwnedValue<SetOfList> list(DEF_BasicNuObsValueCmp);
    if (!decodes(list, attribute)) return RESULT_BAD_VALUE;
    takeCompound<BasicNuObsValue>(*list, metric, item, numberFromSfloat);
    return 0;
  }
  if (elementSize == 4) {
    OwnedValue<SetOfList> list(DEF_SimpleNuObsValueCmp);
    if (!decodes(list, attribute)) return RESULT_BAD_VALUE;
    takeCompound<SimpleNuObsValue>(*list, metric, item, numberFromFloat);
    return 0;
  }
  // Not a result code: both callers in parseInto turn it into RESULT_BAD_VALUE after logging their
  // own message, so it must not be passed further up.
  return 1;
}

// Bit strings shorter than their type: the reader reports them, then this decoder does.
template <typename Word, typename Reader>
int32_t decodeBitString(const ObservedAttribute& attribute, const TypeDescriptor& type,
                        int32_t width, Reader read, ObservedItem& item, int32_t kind) {
  Word word = 0;
  // `read` is called here only for the message it gives; its result is ignored because the
  // attribute fails in any case. The copy holds four bytes, so `width` must not exceed 4.
  if (attribute.length >= 0 && attribute.length < width) {
    uint8_t copy[4] = {};
    if (attribute.length > 0 && attribute.value != nullptr) {
      std::memcpy(copy, attribute.value, static_cast<size_t>(attribute.length));
    }
    const BitStringValue shortValue{copy, attribute.length, 0};
    read(shortValue, word);
    consoleErr("\nFailed to decode Simple Bit String");
    return RESULT_BAD_VALUE;
  }
  OwnedValue<BitStringValue> bits(type);
  // Both the decode and the read must succeed before the item is touched, so a failure leaves its
  // kind and value as they were.
  if (!decodes(bits, attribute) || read(*bits, word) != 0) return RESULT_BAD_VALUE;
  item.kind = ITEM_ENUMERATION;
  item.enumKind = kind;
  // The sign carries no meaning for bit strings: a 32-bit word of 0x80000000 is stored as
  // -2147483648, while a 16-bit 0x8000 stays 32768. Convert back to unsigned before testing bits.
  item.enumValue = static_cast<int32_t>(word);
  return 0;
}

int32_t parseInto(ObservedItem& item, const ObservedAttribute& attribute,
                  MeasurementAttributes* metric) {
  switch (attribute.attributeId) {
    case MDC_ATTR_NU_VAL_OBS: {
      OwnedValue<NuObsValue> value(DEF_NuObsValue);
      if (!decodes(value, attribute)) return RESULT_BAD_VALUE;
      item.values.push_back(numberFromFloat(value->value));
      // Changes the metric's own unit, not just this item, so whatever reads these attributes
      // afterwards sees the new code.
      if (metric != nullptr) metric->unitCode = value->unit_code;
      return 0;
    }
    case MDC_ATTR_NU_VAL_OBS_BASIC: {
      NumericValue number;
      const int32_t result = decodeBasicNumber(attribute, number);
      if (result != 0) return result;
      item.values.push_back(number);
      return 0;
    }
    case MDC_ATTR_NU_VAL_OBS_SIMP: {
      // Only longer values are turned away here; shorter ones fail in the decoder, without the
      // size message.
      if (attribute.length > 4) {
        irregularSize(attribute.length);
        return RESULT_BAD_VALUE;
      }
      OwnedValue<SimpleNuObsValue> word(DEF_SimpleNuObsValue);
      if (!decodes(word, attribute)) return RESULT_BAD_VALUE;
      item.values.push_back(numberFromFloat(*word));
      return 0;
    }
    case MDC_ATTR_NU_CMPD_VAL_OBS: {
      OwnedValue<SetOfList> list(DEF_NuObsValueCmp);
      if (!decodes(list, attribute)) return RESULT_BAD_VALUE;
      // Only the value of each element is read. Its physiological id comes from its position in
      // the metric's list.
      takeCompound<NuObsValue>(*list, metric, item,
                               [](const NuObsValue& v) { return numberFromFloat(v.value); });
      return 0;
    }
    case MDC_ATTR_NU_CMPD_VAL_OBS_SIMP: {
      int32_t elementSize = 0;
      // Shared with the basic compound below: the element size decides the format, not the
      // attribute id, so either id may carry SFLOAT or FLOAT elements.
      const int32_t result = decodeSizedCompound(attribute, metric, item, elementSize);
      if (result == 1) {
        consoleErr("\nIrregular size for measurement type in SimpleNuObsValueCmp. Received size: %d ",
                   elementSize);
        return RESULT_BAD_VALUE;
      }
      return result;
    }
    case MDC_ATTR_NU_CMPD_VAL_OBS_BASIC: {
      int32_t elementSize = 0;
      const int32_t result = decodeSizedCompound(attribute, metric, item, elementSize);
      if (result == 1) {
        consoleErr("\nIrregular size for measurement type BasicNuObsValueCmp. Received size: %d ",
                   attribute.length);
        return RESULT_BAD_VALUE;
      }
      return result;
    }
    case MDC_ATTR_TIME_STAMP_ABS: {
      OwnedValue<AbsoluteTime> time(DEF_AbsoluteTime);
      if (!decodes(time, attribute)) return RESULT_BAD_VALUE;
      item.kind = ITEM_ABSOLUTE_TIME;
      // Positional initialization: the order here must follow the member order of absoluteTime,
      // from century down to fractions of a second.
      item.absoluteTime = {time->century, time->year,   time->month,  time->day,
                           time->hour,    time->minute, time->second, time->sec_fractions};
      return 0;
    }
    case MDC_ATTR_TIME_PD_MSMT_ACTIVE: {
      NumericValue number;
      const int32_t result = decodeBasicNumber(attribute, number);
      if (result != 0) return result;
      // A period has to be an ordinary number. Special values are refused before the item changes,
      // since item.periodSeconds has no companion field set here to mark them.
      if (number.specialValue != SV_NUMBER) {
        consoleErr("Received %d value invalid", number.specialValue);
        return RESULT_BAD_VALUE;
      }
      item.kind = ITEM_ACTIVE_PERIOD;
      item.periodSeconds = number.value;
      item.periodPrecision = number.precision;
      return 0;
    }
    case MDC_ATTR_ENUM_OBS_VAL_SIMP_OID: {
      OwnedValue<OID_Type> oid(DEF_OID_Type);
      if (!decodes(oid, attribute)) return RESULT_BAD_VALUE;
      item.kind = ITEM_ENUMERATION;
      item.enumKind = ENUM_OID;
      item.enumValue = *oid;
      return 0;
    }
    case MDC_ATTR_ENUM_OBS_VAL_SIMP_BIT_STR:
      return decodeBitString<uint32_t>(
          attribute, DEF_BITS_32, 4,
          [](const BitStringValue& v, uint32_t& w) { return bitString32Value(v, w); }, item,
          ENUM_BITS_32);
    case MDC_ATTR_ENUM_OBS_VAL_BASIC_BIT_STR:
      return decodeBitString<uint16_t>(
          attribute, DEF_BITS_16, 2,
          [](const BitStringValue& v, uint16_t& w) { return bitString16Value(v, w); }, item,
          ENUM_BITS_16);
    case MDC_ATTR_UNIT_CODE: {
      OwnedValue<OID_Type> unit(DEF_OID_Type);
      if (!decodes(unit, attribute)) return RESULT_BAD_VALUE;
      // Updates the metric only; the item gets neither a value nor a kind from a unit code.
      if (metric != nullptr) metric->unitCode = *unit;
      return 0;
    }
    default:
      // Status, relative and high-resolution times, labels and the like leave the item empty.
      return 0;
  }
}

}  // namespace

int32_t parseMeasurement(int32_t itemIndex, const ObservedAttribute& attribute,
                         MetricObservation& observation, MeasurementAttributes* metric) {
  // The negative test comes first because the cast would turn -1 into a very large index. The
  // items must already exist; this function does not add any.
  if (itemIndex < 0 || static_cast<size_t>(itemIndex) >= observation.items.size()) {
    return RESULT_BAD_VALUE;
  }
  ObservedItem& item = observation.items[static_cast<size_t>(itemIndex)];
  try {
    // The reference to the item stays valid throughout, because parseInto is given the item and
    // not the vector that holds it.
    return parseInto(item, attribute, metric);
  } catch (const std::bad_alloc&) {
    consoleErr("\nMemory allocation failed in parseMeasurement()");
    return RESULT_OUT_OF_MEMORY;
  }
}

// Applies the attributes in order, straight into `pmStore`. The first value that does not decode
// ends the call with -3, and the changes made before it remain.
int32_t applyPmStoreChangeOrder(const ObservationScan& observation, PmStoreServiceInfo& pmStore) {
  const SetOfList& attributes = observation.attributes;
  for (int32_t i = 0; i < attributes.count; ++i) {
    const AVA_Type& ava = *static_cast<const AVA_Type*>(attributes.items[i]);
    // Buffer and size are passed on unchecked because decodes refuses a negative size or a null
    // buffer with a positive size.
    const uint8_t* bytes = ava.attribute_value.buf;
    const int32_t length = ava.attribute_value.size;
    switch (ava.attribute_id) {
      case MDC_ATTR_METRIC_STORE_USAGE_CNT: {
        OwnedValue<INT_U32> count(DEF_INT_U32);
        if (!decodes(count, bytes, length)) return RESULT_BAD_VALUE;
        pmStore.storeUsageCount = readUnsigned32(*count);
        break;
      }
      case MDC_ATTR_NUM_SEG: {
        OwnedValue<INT_U16> segments(DEF_INT_U16);
        if (!decodes(segments, bytes, length)) return RESULT_BAD_VALUE;
        pmStore.numberOfSegments = static_cast<uint32_t>(*segments);
        break;
      }
      case MDC_ATTR_OP_STAT: {
        OwnedValue<OperationalState> state(DEF_OperationalState);
        if (!decodes(state, bytes, length)) return RESULT_BAD_VALUE;
        // Only the low eight bits are kept, so a decoded 257 would be stored as 1.
        pmStore.operationalState = static_cast<uint8_t>(*state & 0xFF);
        break;
      }
      default:
        // An attribute that a PM-store cannot change is reported but does not fail the call; the
        // remaining ones are still applied.
        consoleErr("\nIllegal change order for PM store Attribute %lld (%s)\n",
                   static_cast<long long>(ava.attribute_id),
                   getMdcSymbol(static_cast<uint32_t>(ava.attribute_id)));
        break;
    }
  }
  return 0;
}
