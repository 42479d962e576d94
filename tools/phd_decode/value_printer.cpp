// The generic tree printer: a decoded value is walked through its descriptors; members are
// found by offset, ANY DEFINED BY members are decoded a second time with the type their open
// type table gives, and PRST octets as a DataApdu.
//
// Byte offsets in messages count from the start of the input. The codec keeps no positions
// in decoded values, so the walk recomputes them: each member's size is what its encoder
// reports in size-only mode, which for a decoded value is exactly the bytes it was read from.
#include "tools/phd_decode/value_printer.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "src/codec/kinds.h"
#include "src/codec/mder.h"
#include "src/codec/owned_value.h"
#include "src/codec/types/catalogue.h"
#include "src/codec/types/nomenclature_codes.h"
#include "src/interpretation/nomenclature.h"
#include "src/interpretation/values.h"

namespace {

constexpr size_t kBytesShownAtStop = 8;

// What a code stands for, which decides the text beside its symbol: a unit gets its unit text,
// a measurement type its description. Other codes (classes, attributes, events) get only the
// symbol: the description table is keyed by code alone and would misname them.
enum class CodeRole { Plain, Unit, Measurement };

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  va_list copy;
  va_copy(copy, args);
  const int needed = std::vsnprintf(nullptr, 0, pattern, copy);
  va_end(copy);
  std::string text;
  if (needed > 0) {
    text.resize(static_cast<size_t>(needed) + 1);
    std::vsnprintf(text.data(), text.size(), pattern, args);
    text.resize(static_cast<size_t>(needed));
  }
  va_end(args);
  return text;
}

std::string hexBytes(const uint8_t* bytes, size_t size) {
  std::string text;
  text.reserve(size * 3);
  static const char kDigits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < size; ++i) {
    if (i > 0) text += ' ';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

std::string byteCount(size_t size) { return format("%zu byte%s", size, size == 1 ? "" : "s"); }

// "3 bytes: 41 42 43", with the text in quotes when every byte is printable; zero bytes at the
// end count as padding, as agents pad strings to an even length.
std::string octetsText(const uint8_t* bytes, size_t size) {
  if (size == 0 || bytes == nullptr) return "0 bytes";
  std::string text = byteCount(size) + ": " + hexBytes(bytes, size);
  size_t printable = size;
  while (printable > 0 && bytes[printable - 1] == 0) --printable;
  bool allPrintable = printable > 0;
  for (size_t i = 0; i < printable && allPrintable; ++i)
    allPrintable = bytes[i] >= 0x20 && bytes[i] < 0x7F;
  if (allPrintable) {
    text += " \"";
    text.append(reinterpret_cast<const char*>(bytes), printable);
    text += '"';
  }
  return text;
}

// "0xA000 (bits 0, 2)": bit 0 is the top bit of the first byte.
std::string bitsText(const BitStringValue& bits) {
  if (bits.buf == nullptr || bits.size <= 0) return "0 bytes";
  const size_t size = static_cast<size_t>(bits.size);
  std::string text = "0x";
  for (size_t i = 0; i < size; ++i) text += format("%02X", bits.buf[i]);
  const int64_t used = int64_t{bits.size} * 8 - (bits.bitsUnused > 0 ? bits.bitsUnused : 0);
  std::string set;
  int32_t count = 0;
  for (int64_t n = 0; n < used; ++n) {
    if ((bits.buf[n / 8] & (0x80 >> (n % 8))) == 0) continue;
    set += (count++ == 0 ? "" : ", ") + std::to_string(n);
  }
  if (count == 0) return text + " (no bits set)";
  return text + (count == 1 ? " (bit " : " (bits ") + set + ")";
}

// The number with as many decimals as the exponent gives; very large or small ones in
// exponent form.
std::string numberText(double value, int32_t exponent) {
  if (exponent < -20 || exponent > 15) return format("%g", value);
  return format("%.*f", exponent < 0 ? -exponent : 0, value);
}

std::string specialText(SpecialValue special) {
  static const char* const kNames[] = {"number", "NaN", "NRes", "+INFINITY", "-INFINITY",
                                       "reserved"};
  const char* name = special >= SV_NUMBER && special <= SV_RESERVED ? kNames[special] : "?";
  return format("%s (%s)", name, specialValueText(special));
}

std::string sfloatText(uint16_t word) {
  double value = 0;
  uint16_t precision = 0;
  const SpecialValue special = decodeSfloat(word, value, precision);
  std::string text = format("0x%04X = ", word);
  if (special != SV_NUMBER) return text + specialText(special);
  const int32_t exponent = (word >> 12) >= 8 ? (word >> 12) - 16 : (word >> 12);
  return text + numberText(value, exponent);
}

std::string floatText(uint32_t word) {
  double value = 0;
  uint16_t precision = 0;
  const SpecialValue special = decodeFloat(word, value, precision);
  std::string text = format("0x%08X = ", word);
  if (special != SV_NUMBER) return text + specialText(special);
  const auto top = static_cast<int32_t>(word >> 24);
  return text + numberText(value, top >= 128 ? top - 256 : top);
}

bool isCodeType(const TypeDescriptor* type) {
  return type == &DEF_OID_Type || type == &DEF_TimeProtocolId;
}
bool isSfloatType(const TypeDescriptor* type) {
  return type == &DEF_SFLOAT_Type || type == &DEF_BasicNuObsValue;
}
bool isFloatType(const TypeDescriptor* type) {
  return type == &DEF_FLOAT_Type || type == &DEF_SimpleNuObsValue;
}
bool isAny(const TypeDescriptor* type) {
  return type->kind == TypeKind::OctetString &&
         type->kindParameters.subvariant == OCTET_SUBVARIANT_ANY;
}

std::string codeText(int32_t code, CodeRole role) {
  const auto key = static_cast<uint32_t>(code);
  std::string text;
  if (const char* symbol = getMdcSymbol(key); *symbol != '\0') text += std::string(" ") + symbol;
  const char* extra = "";
  if (role == CodeRole::Unit) {
    extra = getUnitText(key);
    if (std::strcmp(extra, "String Not Found") == 0) extra = "";
  } else if (role == CodeRole::Measurement) {
    extra = getTypeDescription(key);
  }
  if (*extra != '\0') text += std::string(" \"") + extra + '"';
  return text;
}

std::string machineIntegerText(const TypeDescriptor* type, const EncodingConstraints* constraints,
                               MachineInteger number, CodeRole role) {
  if (isSfloatType(type)) return sfloatText(static_cast<uint16_t>(number));
  const EncodingConstraints* effective = constraints != nullptr ? constraints : type->encodingConstraints;
  const int digits = effective != nullptr && (effective->value.flags & CONSTRAINED) != 0
                         ? effective->value.rangeBits / 4
                         : 1;
  std::string text = format("%d (0x%0*X)", number, digits, static_cast<uint32_t>(number));
  if (isCodeType(type)) text += codeText(number, role);
  return text;
}

std::string integerText(const TypeDescriptor* type, const IntegerValue& integer) {
  if (integer.buf == nullptr || integer.size <= 0) return "0 bytes";
  if (integer.size > 5) return "0x" + hexBytes(integer.buf, static_cast<size_t>(integer.size));
  const uint32_t word = readUnsigned32(integer);
  if (isFloatType(type)) return floatText(word);
  return format("%u (0x%08X)", word, word);
}

CodeRole roleOfMember(const char* name) {
  if (std::strcmp(name, "unit-code") == 0 || std::strcmp(name, "unit") == 0) return CodeRole::Unit;
  if (std::strcmp(name, "code") == 0 || std::strcmp(name, "metric-id") == 0 ||
      std::strcmp(name, "enum-obj-id") == 0)
    return CodeRole::Measurement;
  return CodeRole::Plain;
}

CodeRole roleOfAttribute(int32_t attributeId) {
  if (attributeId == MDC_ATTR_UNIT_CODE) return CodeRole::Unit;
  if (attributeId == MDC_ATTR_ID_PHYSIO || attributeId == MDC_ATTR_ID_PHYSIO_LIST ||
      attributeId == MDC_ATTR_ENUM_OBS_VAL_SIMP_OID)
    return CodeRole::Measurement;
  return CodeRole::Plain;
}

// "SYMBOL "Label"", or the symbol alone when the label says the same.
std::string rowTitle(const OpenTypeRow& row) {
  if (std::strcmp(row.symbol, row.label) == 0) return row.symbol;
  return std::string(row.symbol) + " \"" + row.label + '"';
}

const void* memberValue(const void* container, const MemberDescriptor& member) {
  const void* field = static_cast<const uint8_t*>(container) + member.offset;
  if ((member.flags & MEMBER_BY_REFERENCE) != 0) return *static_cast<const void* const*>(field);
  return field;
}

// Bytes the value takes on the wire, or -1 when its encoder refuses it.
int64_t encodedBytes(const TypeDescriptor* type, const EncodingConstraints* constraints,
                     const void* value) {
  if (type->encodeMder == nullptr || value == nullptr) return -1;
  const EncodeResult result = type->encodeMder(type, constraints, value, nullptr);
  return result.encoded < 0 ? -1 : result.encoded / 8;
}

// Offsets are -1 once unknown, and stay so.
int64_t after(int64_t at, int64_t size) { return at < 0 || size < 0 ? -1 : at + size; }

std::string stopReason(DecodeCode code) {
  return code == DECODE_WANT_MORE
             ? "a list or CHOICE header there declares more bytes than follow"
             : "an unknown CHOICE value there, or an integer or string that runs past the end";
}

std::string bytesFrom(const uint8_t* bytes, size_t left) {
  if (left == 0) return "no bytes left";
  const size_t shown = left < kBytesShownAtStop ? left : kBytesShownAtStop;
  return "bytes from there: " + hexBytes(bytes, shown) + (shown < left ? " ..." : "");
}

std::string byteOffset(int64_t offset) {
  return offset < 0 ? std::string("an unknown byte") : "byte " + std::to_string(offset);
}

// Walks one decoded value and appends its lines to a DecodedText.
class TreeWriter {
 public:
  // `input` is the whole input, so offsets are relative to its first byte.
  TreeWriter(ObservationLayouts& layouts, DecodedText& out, std::span<const uint8_t> input)
      : layouts_(layouts), out_(out), bytes_{input.data(), input.size(), 0} {}

  void root(const TypeDescriptor& type, const void* value) {
    path_.emplace_back(type.name);
    print(0, type.name, "", &type, nullptr, value, 0, CodeRole::Plain, true);
    path_.pop_back();
  }

 private:
  // The bytes the current value was decoded from, and where they start in the input.
  struct Source {
    const uint8_t* data;
    size_t size;
    int64_t base;  // -1 when unknown
  };

  int64_t absolute(int64_t at) const { return at < 0 || bytes_.base < 0 ? -1 : bytes_.base + at; }

  // Where the walk is, for messages: "ApduType.prst.message.attribute-list[0].attribute-value".
  std::string pathText() const {
    std::string text;
    for (const std::string& step : path_) {
      if (!text.empty() && step[0] != '[') text += '.';
      text += step;
    }
    return text;
  }
  // Names one step of the path for the life of the scope.
  class Step {
   public:
    Step(std::vector<std::string>& path, std::string name) : path_(path) {
      path_.push_back(std::move(name));
    }
    ~Step() { path_.pop_back(); }
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

   private:
    std::vector<std::string>& path_;
  };

  void line(int depth, const std::string& label, const std::string& text) {
    out_.tree.append(static_cast<size_t>(depth) * 2, ' ');
    out_.tree += label;
    if (!label.empty() && !text.empty()) out_.tree += ": ";
    out_.tree += text;
    out_.tree += '\n';
  }
  void note(int depth, const std::string& text) { line(depth, "", "(" + text + ")"); }

  // ", length field says 8 bytes but the content takes 6" for a list or CHOICE header at `at`
  // whose length disagrees with what its content took; "" otherwise.
  std::string lengthNote(int64_t at, int64_t total) const {
    if (at < 0 || total < 4 || static_cast<uint64_t>(at) + 4 > bytes_.size) return "";
    const uint8_t* header = bytes_.data + at;
    const int64_t declared = (int64_t{header[2]} << 8) | header[3];
    if (declared == total - 4) return "";
    return format(", length field says %lld bytes but the content takes %lld",
                  static_cast<long long>(declared), static_cast<long long>(total - 4));
  }

  // Prints one value: a line "label: prefix + text" and the lines of its parts below it.
  // `root` leaves out the type name, which the label already gives.
  void print(int depth, const std::string& label, const std::string& prefix,
             const TypeDescriptor* type, const EncodingConstraints* constraints,
             const void* value, int64_t at, CodeRole role, bool root) {
    switch (type->kind) {
      case TypeKind::MachineInt:
        line(depth, label,
             prefix + machineIntegerText(type, constraints, *static_cast<const MachineInteger*>(value), role));
        return;
      case TypeKind::Integer:
        line(depth, label, prefix + integerText(type, *static_cast<const IntegerValue*>(value)));
        return;
      case TypeKind::OctetString:
        octetString(depth, label, prefix, type, value, at);
        return;
      case TypeKind::Sequence:
        sequence(depth, label, prefix, type, value, at, root);
        return;
      case TypeKind::SetOf:
        list(depth, label, prefix, type, constraints, value, at, role, root);
        return;
      case TypeKind::Choice:
        choice(depth, label, prefix, type, constraints, value, at, role);
        return;
    }
    line(depth, label, prefix + "(a value of unknown kind)");
  }

  void octetString(int depth, const std::string& label, const std::string& prefix,
                   const TypeDescriptor* type, const void* value, int64_t at) {
    if (type->kindParameters.subvariant == OCTET_SUBVARIANT_BIT_STRING) {
      line(depth, label, prefix + bitsText(*static_cast<const BitStringValue*>(value)));
      return;
    }
    const auto& octets = *static_cast<const OctetStringValue*>(value);
    const size_t size = octets.size > 0 ? static_cast<size_t>(octets.size) : 0;
    if (type == &DEF_PrstApdu) {
      inner(depth, label, prefix + type->name + ", ", octets.buf, size, &DEF_DataApdu, after(at, 2),
            CodeRole::Plain);
      return;
    }
    // An ANY reached here has no table to say what it holds.
    line(depth, label, prefix + octetsText(octets.buf, size));
  }

  void sequence(int depth, const std::string& label, const std::string& prefix,
                const TypeDescriptor* type, const void* value, int64_t at, bool root) {
    if (type == &DEF_AbsoluteTime) {
      line(depth, label, prefix + formatAbsoluteTime(*static_cast<const AbsoluteTime*>(value)));
      return;
    }
    line(depth, label, prefix + (root ? "" : type->name));
    const bool request = type == &DEF_AarqApdu;
    if (request) inAssociationRequest_ = true;
    members(depth + 1, type, value, at);
    if (request) inAssociationRequest_ = false;

    if (type == &DEF_ConfigReport) layouts_.remember(*static_cast<const ConfigReport*>(value));
    if (type == &DEF_PhdAssociationInformation && inAssociationRequest_)
      layouts_.startAssociation(static_cast<const PhdAssociationInformation*>(value)->dev_config_id);
  }

  void members(int depth, const TypeDescriptor* type, const void* value, int64_t at) {
    for (int32_t i = 0; i < type->memberCount; ++i) {
      const MemberDescriptor& member = type->members[i];
      const void* field = memberValue(value, member);
      const Step step(path_, member.name);
      if (field == nullptr) {
        line(depth, member.name, "(absent)");
        at = -1;
        continue;
      }
      if (isAny(member.type)) {
        anyMember(depth, type, value, member, *static_cast<const OctetStringValue*>(field), at);
      } else if (type == &DEF_ObservationScanFixed && std::strcmp(member.name, "obs-val-data") == 0) {
        observationData(depth, member.name, *static_cast<const ObservationScanFixed*>(value), at);
      } else {
        print(depth, member.name, "", member.type, member.memberConstraints, field, at,
              roleOfMember(member.name), false);
      }
      at = after(at, encodedBytes(member.type, member.memberConstraints, field));
    }
  }

  void list(int depth, const std::string& label, const std::string& prefix,
            const TypeDescriptor* type, const EncodingConstraints* constraints, const void* value,
            int64_t at, CodeRole role, bool root) {
    const auto& items = *static_cast<const SetOfList*>(value);
    const MemberDescriptor& element = type->members[0];
    const std::string count =
        format("%d element%s", items.count, items.count == 1 ? "" : "s") +
        lengthNote(at, encodedBytes(type, constraints, value));
    line(depth, label, prefix + (root ? count : type->name + (", " + count)));
    int64_t position = after(at, 4);
    for (int32_t i = 0; i < items.count; ++i) {
      const std::string index = format("[%d]", i);
      const Step step(path_, index);
      const void* item = items.items[i];
      if (item == nullptr) {
        line(depth + 1, index, "(absent)");
        position = -1;
        continue;
      }
      print(depth + 1, index, "", element.type, element.memberConstraints, item, position, role,
            false);
      position = after(position, encodedBytes(element.type, element.memberConstraints, item));
    }
  }

  void choice(int depth, const std::string& label, const std::string& prefix,
              const TypeDescriptor* type, const EncodingConstraints* constraints, const void* value,
              int64_t at, CodeRole role) {
    const int32_t present = choicePresent(type, value);
    if (present < 1 || present > type->memberCount) {
      line(depth, label, prefix + "no alternative");
      return;
    }
    const MemberDescriptor& alternative = type->members[present - 1];
    const Step step(path_, alternative.name);
    const void* content = memberValue(value, alternative);
    const std::string head =
        format("%s (0x%04X", alternative.name, alternative.tag) +
        lengthNote(at, encodedBytes(type, constraints, value)) + "), ";
    if (content == nullptr) {
      line(depth, label, prefix + head + "(absent)");
      return;
    }
    print(depth, label, prefix + head, alternative.type, alternative.memberConstraints, content,
          after(at, 4), role, false);
  }

  // An ANY DEFINED BY member: decoded with the type of its table row when there is one.
  void anyMember(int depth, const TypeDescriptor* containing, const void* containingValue,
                 const MemberDescriptor& member, const OctetStringValue& octets, int64_t at) {
    const size_t size = octets.size > 0 ? static_cast<size_t>(octets.size) : 0;
    const OpenTypeSelection selection = openTypeFor(containing);
    int32_t identifier = 0;
    const bool identified = selection.table != nullptr &&
                            openTypeIdentifier(containing, containingValue, &identifier) == 0;
    const int32_t row = identified ? findOpenTypeRow(selection.table, identifier) : -1;
    if (row < 0) {
      std::string text = octetsText(octets.buf, size);
      if (identified)
        text += format(" (no type known for identifier %d (0x%04X))", identifier,
                       static_cast<uint32_t>(identifier));
      line(depth, member.name, text);
      return;
    }
    const OpenTypeRow& found = selection.table[row];
    const CodeRole role =
        selection.table == OPEN_TYPES_ATTRIBUTES ? roleOfAttribute(identifier) : CodeRole::Plain;
    inner(depth, member.name, rowTitle(found) + ", ", octets.buf, size, found.type, after(at, 2),
          role);
  }

  // The value bytes of a fixed observation, laid out by the object's attribute-value map
  // when the last configuration report gave one that fits.
  void observationData(int depth, const char* label, const ObservationScanFixed& scan, int64_t at) {
    const OctetStringValue& data = scan.obs_val_data;
    const size_t size = data.size > 0 && data.buf != nullptr ? static_cast<size_t>(data.size) : 0;
    const std::string text = octetsText(data.buf, size);
    const int32_t config = layouts_.configId();
    const std::vector<ObservationLayouts::Entry>* layout = layouts_.find(scan.obj_handle);
    if (layout == nullptr) {
      line(depth, label, text);
      if (config >= 0)
        note(depth + 1, format("object %d is not in configuration 0x%04X", scan.obj_handle,
                               static_cast<uint32_t>(config)));
      return;
    }
    size_t total = 0;
    for (const auto& entry : *layout) total += static_cast<size_t>(entry.length);
    if (total != size) {
      line(depth, label, text);
      note(depth + 1, format("the attribute-value map of object %d in configuration 0x%04X "
                             "takes %zu bytes, not %zu",
                             scan.obj_handle, static_cast<uint32_t>(config), total, size));
      return;
    }
    line(depth, label, text + format(", laid out by configuration 0x%04X", static_cast<uint32_t>(config)));
    const int64_t content = after(at, 2);
    size_t offset = 0;
    for (const auto& entry : *layout) {
      const size_t length = static_cast<size_t>(entry.length);
      const uint8_t* slice = data.buf + offset;
      const Step step(path_, format("[attribute 0x%04X]", static_cast<uint32_t>(entry.attributeId)));
      const int32_t row = findOpenTypeRow(OPEN_TYPES_ATTRIBUTES, entry.attributeId);
      if (row < 0) {
        line(depth + 1, format("attribute 0x%04X", static_cast<uint32_t>(entry.attributeId)),
             octetsText(slice, length));
      } else {
        const OpenTypeRow& found = OPEN_TYPES_ATTRIBUTES[row];
        inner(depth + 1, found.symbol, std::string("\"") + found.label + "\", ", slice, length,
              found.type, after(content, static_cast<int64_t>(offset)),
              roleOfAttribute(entry.attributeId));
      }
      offset += length;
    }
  }

  // Bytes that hold a value of `type` (PRST contents, an ANY member, a slice of observation
  // data), which starts at `at` in the current source.
  void inner(int depth, const std::string& label, const std::string& prefix, const uint8_t* data,
             size_t size, const TypeDescriptor* type, int64_t at, CodeRole role) {
    void* slot = nullptr;
    size_t stop = 0;
    const DecodeResult result = mderDecodeReportingOffset(nullptr, type, &slot, data, size, &stop);
    const OwnedValue<std::byte> decoded(*type, slot);
    const int64_t start = absolute(at);
    if (result.code != DECODE_OK) {
      line(depth, label, prefix + octetsText(data, size));
      note(depth + 1, format("not a valid %s: decoding stopped at byte %zu of these %zu", type->name,
                             stop, size));
      std::string where = pathText();
      if (start >= 0 && size == 0) {
        where += format(" (no bytes, at byte %lld)", static_cast<long long>(start));
      } else if (start >= 0) {
        where += format(" (bytes %lld to %lld)", static_cast<long long>(start),
                        static_cast<long long>(start + static_cast<int64_t>(size)) - 1);
      }
      out_.errors.push_back("decoding stopped at " +
                            byteOffset(start < 0 ? -1 : start + static_cast<int64_t>(stop)) + ": " +
                            where + " is not a valid " + type->name + ": " +
                            stopReason(result.code) + " (" + bytesFrom(data + stop, size - stop) +
                            ")");
      return;
    }
    const Source saved = bytes_;
    bytes_ = {data, size, start};
    print(depth, label, prefix + byteCount(size) + ", ", type, nullptr, decoded.get(), 0, role, false);
    bytes_ = saved;
    const size_t used = static_cast<size_t>(result.consumed / 8);
    if (used < size)
      note(depth + 1, byteCount(size - used) + " after the value, not decoded: " +
                          hexBytes(data + used, size - used));
  }

  ObservationLayouts& layouts_;
  DecodedText& out_;
  Source bytes_;
  std::vector<std::string> path_;
  bool inAssociationRequest_ = false;
};

}  // namespace

void ObservationLayouts::startAssociation(int32_t devConfigId) {
  if (devConfigId == configId_) return;
  configId_ = -1;
  maps_.clear();
}

void ObservationLayouts::remember(const ConfigReport& report) {
  configId_ = report.config_report_id;
  maps_.clear();
  const SetOfList& objects = report.config_obj_list;
  for (int32_t i = 0; i < objects.count; ++i) {
    const auto* object = static_cast<const ConfigObject*>(objects.items[i]);
    if (object == nullptr) continue;
    for (int32_t j = 0; j < object->attributes.count; ++j) {
      const auto* attribute = static_cast<const AVA_Type*>(object->attributes.items[j]);
      if (attribute == nullptr || attribute->attribute_id != MDC_ATTR_ATTRIBUTE_VAL_MAP) continue;
      OwnedValue<AttrValMap> map(DEF_AttrValMap);
      const size_t size =
          attribute->attribute_value.size > 0 ? static_cast<size_t>(attribute->attribute_value.size) : 0;
      if (map.decode(attribute->attribute_value.buf, size).code != DECODE_OK) continue;
      std::vector<Entry> entries;
      for (int32_t k = 0; k < map->count; ++k) {
        const auto* entry = static_cast<const AttrValMapEntry*>(map->items[k]);
        if (entry != nullptr) entries.push_back({entry->attribute_id, entry->attribute_len});
      }
      maps_[object->obj_handle] = std::move(entries);
    }
  }
}

const std::vector<ObservationLayouts::Entry>* ObservationLayouts::find(int32_t handle) const {
  const auto found = maps_.find(handle);
  return found == maps_.end() ? nullptr : &found->second;
}

DecodedText ValuePrinter::decode(const TypeDescriptor& type, std::span<const uint8_t> bytes) {
  DecodedText result;
  bool headerReported = false;
  if (&type == &DEF_ApduType) {
    if (bytes.size() < 4) {
      result.errors.push_back(format("APDU too short: %s, the header alone takes 4",
                                     byteCount(bytes.size()).c_str()));
      return result;
    }
    const size_t declared = (size_t{bytes[2]} << 8) | bytes[3];
    const size_t following = bytes.size() - 4;
    if (declared != following) {
      result.errors.push_back(format("APDU length field says %zu bytes but %zu follow", declared,
                                     following));
      if (declared > following) return result;
      headerReported = true;
    }
  }

  void* slot = nullptr;
  size_t stop = 0;
  const DecodeResult decoded =
      mderDecodeReportingOffset(nullptr, &type, &slot, bytes.data(), bytes.size(), &stop);
  const OwnedValue<std::byte> value(type, slot);
  if (decoded.code != DECODE_OK) {
    result.errors.push_back(format("decoding stopped at byte %zu: the input is not a valid %s: ",
                                   stop, type.name) +
                            stopReason(decoded.code) + " (" +
                            bytesFrom(bytes.data() + stop, bytes.size() - stop) + ")");
    return result;
  }
  TreeWriter(layouts_, result, bytes).root(type, value.get());
  const size_t used = static_cast<size_t>(decoded.consumed / 8);
  if (used < bytes.size() && !headerReported) {
    result.errors.push_back(format("the %s value ends at byte %zu but the input has %s; left over: ",
                                   type.name, used, byteCount(bytes.size()).c_str()) +
                            hexBytes(bytes.data() + used, bytes.size() - used));
  }
  return result;
}
