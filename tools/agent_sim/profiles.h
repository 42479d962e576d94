// The device profiles the simulator plays: for each, the configuration objects it reports,
// the MDS attributes it answers a GET with, and the measurements it takes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "src/codec/types/nomenclature_codes.h"
#include "tools/agent_sim/sim_time.h"

namespace agent_sim {

// One attribute: its id and its MDER-encoded value.
struct Attribute {
  uint16_t id;
  std::vector<uint8_t> value;
};

// One object of a configuration report.
struct ConfigObject {
  uint16_t objClass;
  uint16_t handle;
  std::vector<Attribute> attributes;
};

// How a metric object's observed value is carried in reports.
enum class ValueEncoding {
  BasicSfloat,    // Basic-Nu-Observed-Value: one 16-bit SFLOAT
  SimpleFloat,    // Simple-Nu-Observed-Value: one 32-bit FLOAT
  CompoundBasic,  // Compound-Basic-Nu-Observed-Value: one SFLOAT per element
  EnumOid,        // Enum-Observed-Value-Simple-OID: a nomenclature code
};

struct MetricObject {
  uint16_t handle;
  uint16_t objClass;
  uint16_t partition;
  uint16_t typeCode;
  const char* typeSymbol;
  uint16_t unitCode;  // 0 for enumerations
  const char* unitSymbol;
  ValueEncoding encoding;
  int precision;  // decimal places of the values
  std::vector<uint16_t> physioIds;  // one per compound element
  std::vector<const char*> physioSymbols;
};

// One observation's value: one number, one per compound element, or an enumeration code.
struct ObservedValue {
  std::vector<double> numbers;
  uint16_t enumCode = 0;
  const char* enumSymbol = "";
};

struct Profile {
  const char* name;   // as given to --profile
  const char* title;  // for people
  uint8_t number;     // first byte of the device id
  uint16_t devSpec;
  const char* devSpecSymbol;
  uint16_t configId;
  uint32_t oui;
  const char* manufacturer;
  const char* model;
  const char* serialPrefix;
  const char* firmware;
  const char* hardware;
  bool regulated;
  std::vector<MetricObject> objects;
  // The values of one report, one per object: agent number, report index, person index.
  std::vector<ObservedValue> (*values)(uint32_t agent, uint32_t report, uint32_t person);
};

const std::vector<Profile>& allProfiles();
const Profile* findProfile(std::string_view name);

// What tells one simulated agent from the others of its profile.
struct AgentIdentity {
  uint32_t number;
  std::array<uint8_t, 8> systemId;  // OUI (3 bytes), then the device id (5 bytes)
  uint64_t deviceId;                // profile number, then the agent number (32 bits)
  std::string serialNumber;
};
AgentIdentity identityFor(const Profile& profile, uint32_t agentNumber);

// Where the reports come from: the MDS itself, or a scanner object of the configuration.
enum class ScannerKind { None, Episodic, Periodic };

inline constexpr uint16_t SCANNER_HANDLE = 50;

// The configuration report's objects: the profile's metrics and, unless `scanner` is None, a
// scanner over all of them that starts enabled, with the given confirm mode and (periodic)
// reporting interval.
std::vector<ConfigObject> configObjects(const Profile& profile, ScannerKind scanner,
                                        bool confirmed, uint32_t reportingIntervalMs);

// The MDS attributes in the order a GET of all of them returns them.
std::vector<Attribute> mdsAttributes(const Profile& profile, const AgentIdentity& identity,
                                     const WallTime& now);

// The attribute id and encoded length of an object's observed value.
uint16_t valueAttributeId(const MetricObject& object);
uint16_t valueLength(const MetricObject& object);

// The attributes of one observation in the order of the object's attribute value map: the
// observed value, then the absolute time stamp.
std::vector<Attribute> observationAttributes(const MetricObject& object, const ObservedValue& value,
                                             const WallTime& stamp);

// SFLOAT and FLOAT words of `value` with `precision` decimal places.
uint16_t sfloatWord(double value, int precision);
uint32_t floatWord(double value, int precision);

// Operational-State values.
inline constexpr uint16_t OP_STATE_DISABLED = 0;
inline constexpr uint16_t OP_STATE_ENABLED = 1;

}  // namespace agent_sim
