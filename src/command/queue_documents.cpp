/*
 * Turns queue rows into XML texts. ListQueue lays all rows out through buildRowsDocument, while
 * GetQueuedCommandDocument wraps one stored line in a command document, the form handleCommand
 * takes, so that a queued line runs the same way as a received one.
 */
#include "src/command/queue_documents.h"

#include "src/command/row_documents.h"
#include "src/common/console.h"
#include "src/common/result_codes.h"
#include "src/persistence/command_queue.h"

int32_t ListQueue(std::string& text) {
  // Matched to the columns of ReadQueueEntries by position alone; the fourth is the command line
  // printed below as row[3].
  static const ElementKind kFields[] = {ELEMENT_COMMAND_INDEX, ELEMENT_IS_ACTIVE, ELEMENT_TIME_OF_EXECUTION,
                                        ELEMENT_QUEUED_COMMAND};
  return buildRowsDocument(ELEMENT_COMMAND_QUEUE_LIST_RESULT, ELEMENT_COMMAND_LIST_ENTRY, kFields, ReadQueueEntries,
                           text, [](const TextRow& row) {
                             consoleOut("\n\n@@@ %s @@\n\n", row.size() > 3 ? row[3].c_str() : "");
                           });
}

int32_t GetQueuedCommandDocument(int64_t index, std::string& document) {
  std::string stored;
  // Both failures here give the same code and leave the caller's document unchanged.
  if (GetQueuedCommandLine(index, stored) != 0) return RESULT_ROW_FAILED;
  const std::string line = stored.substr(0, COMMAND_TEXT_MAX);
  ResultDocument command = NewResultDocument(ELEMENT_COMMAND);
  const std::optional<std::string> serialised =
      command && AppendText(command.root, line.c_str()) ? SerializeDocument(std::move(command)) : std::nullopt;
  if (!serialised) {
    consoleErr("\nCould not create new XML Doc for command string");
    return RESULT_ROW_FAILED;
  }
  document = serialised->substr(0, COMMAND_TEXT_MAX);
  return 0;
}
