// The log lines of decoded observations and of the type of the object they belong to.
//
// An observation is formatted whole and written as one message, so the lines of agents
// served on other threads never interleave inside it.
#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>

#include "src/common/console.h"
#include "src/interpretation/config_report.h"
#include "src/interpretation/nomenclature.h"
#include "src/interpretation/scan_report_internal.h"
#include "src/interpretation/scan_reports.h"
#include "src/interpretation/values.h"

namespace {

// The format attribute has the compiler check the arguments from the third parameter on against
// the format string in the second.
void appendFormatted(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Formats into a stack buffer first and turns to the heap only for text that does not fit. A
// formatting error leaves `out` unchanged.
void appendFormatted(std::string& out, const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  const int needed = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (needed < 0) return;
  // `needed` does not count the terminating null, so 511 characters still fit the 512 bytes, while
  // 512 would lose their last one and take the path below.
  if (static_cast<size_t>(needed) < sizeof buffer) {
    out.append(buffer, static_cast<size_t>(needed));
    return;
  }
  std::string large(static_cast<size_t>(needed) + 1, '\0');
  // The first vsnprintf used up `args`, so the list has to be started again before the second
  // pass.
  va_start(args, format);
  std::vsnprintf(large.data(), large.size(), format, args);
  va_end(args);
  out.append(large.data(), static_cast<size_t>(needed));
}

uint32_t code(int32_t value) { return static_cast<uint32_t>(value); }

// Writes one line per value. A nonzero physioId labels the line with its symbol, and 0 gives the
// plain "Value:" label. A special value shows its text in place of a number, but the unit still
// follows.
void appendNumeric(std::string& out, const ObservedItem& item, int32_t unitCode) {
  for (const NumericValue& v : item.values) {
    if (v.physioId != 0) {
      // Appended piece by piece rather than through printf: a segment logs thousands of these.
      out.append("\n").append(getMdcSymbol(code(v.physioId))).append(": ");
      if (v.specialValue != SV_NUMBER) {
        out.append(specialValueText(v.specialValue));
      } else {
        out.append(formatFixed(v.value, 3, 3));
      }
    } else if (v.specialValue != SV_NUMBER) {
      out.append("\nValue: ").append(specialValueText(v.specialValue));
    } else {
      out += "\nValue: ";
      out += formatFixed(v.value, 6);
    }
    out.append(" ").append(getUnitText(code(unitCode))).append(" (").append(getMdcSymbol(code(unitCode))).append(")");
  }
}

// enumKind decides how the single integer enumValue is read: as a nomenclature code shown by its
// description, or as bits shown as a decimal number.
void appendEnumeration(std::string& out, const ObservedItem& item) {
  switch (item.enumKind) {
    case ENUM_OID:
      appendFormatted(out, "\nSimple Enumerated OID: %s", getTypeDescription(code(item.enumValue)));
      break;
    case ENUM_BITS_32:
      appendFormatted(out, "\nSimple Bit String: %d", item.enumValue);
      break;
    case ENUM_BITS_16:
      // The mask drops any sign extension above the low 16 bits: -32768 is printed as 32768.
      appendFormatted(out, "\nBasic Bit String: %d", item.enumValue & 0xFFFF);
      break;
    default:
      appendFormatted(out, "\n Attribute %d found in ENUM Attributes not yet implemented.",
                      item.enumKind);
      break;
  }
}

}  // namespace

// Decoders call this after the last item is decoded, so the unit code the metric holds by then
// labels every numeric value, wherever it stands among the items. Without a metric the code is 0.
void printObservation(const MetricObservation& observation) {
  const int32_t unitCode = observation.metric != nullptr ? observation.metric->unitCode : 0;
  try {
    std::string out;
    for (const ObservedItem& item : observation.items) {
      switch (item.kind) {
        case ITEM_NUMERIC:
          appendNumeric(out, item, unitCode);
          break;
        case ITEM_ABSOLUTE_TIME:
          out.append("\nTime: ").append(formatAbsoluteTime(item.absoluteTime)).append("\n");
          break;
        case ITEM_ACTIVE_PERIOD:
          appendFormatted(out, "\nTime Period of Active Measurement: %3.3f s", item.periodSeconds);
          break;
        case ITEM_ENUMERATION:
          appendEnumeration(out, item);
          break;
        default:
          appendFormatted(out, "\n Attribute %d not yet implemented.", static_cast<int>(item.kind));
          break;
      }
    }
    // An observation may yield no text, for instance a variable-format one whose attributes were
    // all change orders and left it no items.
    if (!out.empty()) consoleOutText(out);
  } catch (const std::bad_alloc&) {
    // Logging is best effort: without memory for the text the observation is not logged.
  }
}

// The fixed-format and segment decoders call this before they decode the values, so the unit shown
// is the one held before the observation's own attributes are applied; printObservation may then
// show another.
void printMeasurementType(const MeasurementAttributes* metric, bool withUnit) {
  const int32_t unitCode = metric != nullptr ? metric->unitCode : 0;
  const TypeValue* type = metric != nullptr ? metric->type.get() : nullptr;
  // Covers both a null metric and a metric without a type; the latter still shows its own unit.
  if (type == nullptr) {
    if (withUnit) {
      consoleOut("\n\nMeasurement Type:\n\tPartition:\tnone\n\tType:\t\tnone\n\tUnit:\t\t%s\n",
                 getMdcSymbol(code(unitCode)));
    } else {
      consoleOut("\n\nMeasurement Type:\n\tPartition:\tnone\n\tType:\t\tnone\n");
    }
  } else if (withUnit) {
    consoleOut("\n\nMeasurement Type:\n\tPartition:\t%d - %s\n\tType:\t\t%d - %s - %s\n\tUnit:\t\t%s\n",
               type->partition, getMdcSymbol(type->partition), type->code,
               getMdcSymbol(type->code), getTypeDescription(type->code),
               getMdcSymbol(code(unitCode)));
  } else {
    consoleOut("\n\nMeasurement Type:\n\tPartition:\t%d - %s\n\tType:\t\t%d - %s - %s\n",
               type->partition, getMdcSymbol(type->partition), type->code,
               getMdcSymbol(type->code), getTypeDescription(type->code));
  }
  // Runs for an object without a type too; only a null metric has no supplemental types to read.
  if (metric != nullptr) printSupplementalTypes(*metric);
}
