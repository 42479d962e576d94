// The documents of the command queue: the list that answers at -l, and the command document
// that runs a queued command line.
#pragma once

#include <cstdint>
#include <string>

// The serialised command_queue_list_result of every entry, printing each entry's command line
// as it is listed. 0; -8 or -4 on failure.
int32_t ListQueue(std::string& text);

// The serialised `command` document that runs the entry's command line. 0, or -9.
int32_t GetQueuedCommandDocument(int64_t index, std::string& document);
