// Arbitrary bytes as a received command document: parsing must take a command line out or
// refuse without crashing, leaking or reading past the input. The same bytes then go through
// the report grafter, the other place that parses text from outside.
#include <cstddef>
#include <cstdint>
#include <string>

#include "src/common/console.h"
#include "src/documents/documents.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setConsoleQuiet(true);
  if (size > COMMAND_TEXT_MAX) return -1;  // the command connection refuses longer commands

  std::string command;
  const int32_t parsed = ParseCommandDocument(data, static_cast<int32_t>(size), command);
  if (parsed != 0 && !command.empty()) __builtin_trap();
  if (command.size() > COMMAND_TEXT_MAX || command.find('\0') != std::string::npos) __builtin_trap();

  ResultDocument cat = NewResultDocument(ELEMENT_CAT_RESULT);
  if (!cat) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const int32_t grafted = AppendDocumentElement(cat.root, text);
  const bool hadChild = cat.root->children != nullptr;
  if ((grafted == 0) != hadChild) __builtin_trap();
  if (!SerializeDocument(std::move(cat))) __builtin_trap();
  return 0;
}
