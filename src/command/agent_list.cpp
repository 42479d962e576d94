#include "src/command/agent_list.h"

#include <mutex>

#include "src/command/row_documents.h"
#include "src/common/console.h"
#include "src/persistence/agent_registry.h"

namespace {

// The cached agent list and the registry's version it was built from. Never destroyed: command
// threads may still ask for it while the process exits.
struct LsCache {
  std::mutex mutex;
  std::optional<std::string> text;           // guarded by mutex
  std::optional<AgentListVersion> builtFrom;  // guarded by mutex
};

LsCache& lsCache() {
  static LsCache* cache = new LsCache();
  return *cache;
}

// Builds the list into the cache; the caller holds its mutex.
int32_t rebuild(LsCache& cache) {
  // Read before the rows: a change made meanwhile makes the next request build again.
  const AgentListVersion version = agentListVersion();
  // The list of a database no longer open is never answered.
  if (cache.builtFrom && cache.builtFrom->database != version.database) cache.text.reset();
  static const ElementKind kAgentFields[] = {ELEMENT_AGENT_INDEX, ELEMENT_DEVICE_SPECIALIZATION,
                                             ELEMENT_MANUFACTURER, ELEMENT_MODEL, ELEMENT_IS_ACTIVE};
  std::string text;
  const int32_t built = buildRowsDocument(ELEMENT_LS_RESULT, ELEMENT_AGENT, kAgentFields, ReadAgentList, text);
  if (built != 0) return built;
  cache.text = std::move(text);
  cache.builtFrom = version;
  return 0;
}

}  // namespace

int32_t UpdateLsString() {
  LsCache& cache = lsCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  return rebuild(cache);
}

std::optional<std::string> GetLsString() {
  LsCache& cache = lsCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  if (cache.builtFrom != agentListVersion() && rebuild(cache) != 0) consoleErr("\nUpdating LS string failed\n");
  return cache.text;
}
