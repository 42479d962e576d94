#include "src/persistence/database.h"

int32_t InitDatabase() { return 0; }

int32_t UpdateLsString() { return 0; }

int32_t UpdateAgentDisassociated(int64_t /*serialNum*/) { return 0; }
