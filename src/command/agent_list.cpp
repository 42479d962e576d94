#include "src/command/agent_list.h"

#include <map>
#include <mutex>
#include <new>

#include "src/common/console.h"
#include "src/common/result_codes.h"
#include "src/documents/documents.h"
#include "src/documents/element_text.h"
#include "src/documents/xml_scope.h"
#include "src/persistence/agent_directory.h"
#include "src/persistence/agent_registry.h"

namespace {

constexpr char kDeclaration[] = "<?xml version=\"1.0\"?>\n";

// One row's Agent element as serialised, and the directory's read of the row it shows.
struct RowText {
  uint64_t changed = 0;
  std::string text;
};

// The cached agent list, the registry's version it was built from and each row's element text:
// a change renders only the rows it touched. Never destroyed: command threads may still ask for
// it while the process exits.
struct LsCache {
  std::mutex mutex;
  std::optional<std::string> text;           // guarded by mutex
  std::optional<AgentListVersion> builtFrom;  // guarded by mutex
  std::map<int64_t, RowText> rows;           // by rowid; guarded by mutex
  uint64_t rowsDatabase = 0;                 // the database generation `rows` were read from
};

LsCache& lsCache() {
  static LsCache* cache = new LsCache();
  return *cache;
}

// The Agent element of one row, as it stands inside the ls_result document. False when it
// cannot be built.
bool renderRow(const ListedAgent& agent, std::string& text) {
  static const ElementKind kAgentFields[] = {ELEMENT_AGENT_INDEX, ELEMENT_DEVICE_SPECIALIZATION,
                                             ELEMENT_MANUFACTURER, ELEMENT_MODEL, ELEMENT_IS_ACTIVE};
  ResultDocument document = NewResultDocument(ELEMENT_LS_RESULT);
  if (!document) return false;
  xmlNode* element = AddTextElement(document.root, ELEMENT_AGENT, nullptr);
  if (element == nullptr) return false;
  for (size_t column = 0; column < agent.columns.size() && column < std::size(kAgentFields); ++column) {
    if (AddTextElement(element, kAgentFields[column], agent.columns[column].c_str()) == nullptr) return false;
  }
  XmlScope scope;
  text.clear();
  return appendElementText(element, text);
}

// Builds the list into the cache; the caller holds its mutex.
int32_t rebuild(LsCache& cache) {
  // Read before the rows: a change made meanwhile makes the next request build again.
  const AgentListVersion version = agentListVersion();
  // The list of a database no longer open is never answered.
  if (cache.builtFrom && cache.builtFrom->database != version.database) cache.text.reset();
  if (cache.rowsDatabase != version.database) {
    cache.rows.clear();
    cache.rowsDatabase = version.database;
  }
  std::map<int64_t, RowText> rows;
  bool rendered = true;
  const int32_t read = forEachListedAgent([&](const ListedAgent& agent) {
    if (!rendered) return;
    auto known = cache.rows.find(agent.rowid);
    if (known != cache.rows.end() && known->second.changed == agent.changed) {
      rows.insert(rows.end(), cache.rows.extract(known));
      return;
    }
    RowText row{agent.changed, {}};
    rendered = renderRow(agent, row.text);
    rows.insert_or_assign(agent.rowid, std::move(row));
  });
  if (read != 0) return read;
  cache.rows = std::move(rows);
  if (!rendered) {
    consoleErr("\nFailed xml doc conversion\n");
    cache.rows.clear();
    return RESULT_NOT_BUILT;
  }
  std::string text(kDeclaration);
  if (cache.rows.empty()) {
    text += "<ls_result/>\n";
  } else {
    size_t length = text.size() + 24;
    for (const auto& [rowid, row] : cache.rows) length += row.text.size();
    text.reserve(length);
    text += "<ls_result>";
    for (const auto& [rowid, row] : cache.rows) text += row.text;
    text += "</ls_result>\n";
  }
  cache.text = std::move(text);
  cache.builtFrom = version;
  return 0;
}

}  // namespace

int32_t UpdateLsString() {
  LsCache& cache = lsCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  try {
    return rebuild(cache);
  } catch (const std::bad_alloc&) {
    cache.rows.clear();
    return RESULT_NOT_BUILT;
  }
}

std::optional<std::string> GetLsString() {
  LsCache& cache = lsCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  int32_t built = 0;
  if (cache.builtFrom != agentListVersion()) {
    try {
      built = rebuild(cache);
    } catch (const std::bad_alloc&) {
      cache.rows.clear();
      built = RESULT_NOT_BUILT;
    }
  }
  if (built != 0) consoleErr("\nUpdating LS string failed\n");
  return cache.text;
}
