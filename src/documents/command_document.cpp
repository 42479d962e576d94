// Taking the command line out of a received command document.
#include <cstring>
#include <new>

#include "src/common/console.h"
#include "src/common/result_codes.h"
#include "src/documents/documents.h"
#include "src/documents/xml_scope.h"

namespace {

// The root's own text and CDATA children, concatenated. Entity reference nodes (entities the
// document declares itself, left unexpanded on purpose) and child elements add nothing.
std::string rootText(const xmlNode* root) {
  std::string text;
  for (const xmlNode* child = root->children; child != nullptr; child = child->next) {
    if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) && child->content != nullptr) {
      text.append(reinterpret_cast<const char*>(child->content));
    }
  }
  return text;
}

int32_t parseCommand(const uint8_t* bytes, int32_t length, std::string& output) {
  output.clear();
  // The document ends at the first zero byte, if one comes before the end of the bytes.
  size_t size = bytes == nullptr || length <= 0 ? 0 : static_cast<size_t>(length);
  if (const void* zero = size > 0 ? std::memchr(bytes, 0, size) : nullptr) {
    size = static_cast<size_t>(static_cast<const uint8_t*>(zero) - bytes);
  }

  XmlScope scope;
  XmlDocument document = parseUntrusted(reinterpret_cast<const char*>(bytes), size);
  if (!document) consoleErr("\nerror: could not parse command string \n");
  const xmlNode* root = document ? xmlDocGetRootElement(document.get()) : nullptr;
  if (root == nullptr) {
    consoleErr("\nempty document\n");
    return RESULT_BAD_VALUE;
  }
  if (std::strcmp(reinterpret_cast<const char*>(root->name), elementName(ELEMENT_COMMAND)) != 0) {
    consoleErr("\nDocument contains wrong root node\n");
    return RESULT_BAD_VALUE;
  }
  std::string text = rootText(root);
  consoleOut("command: %s\n", text.empty() ? "(null)" : text.c_str());
  if (text.empty()) {
    consoleErr("\nNULL Command string\n");
    return 0;
  }
  // Only reachable through an encoding that widens the text (Latin-1 to UTF-8, for example).
  if (text.size() > COMMAND_TEXT_MAX) {
    consoleErr("\nerror: could not parse command string \n");
    return RESULT_BAD_VALUE;
  }
  output = std::move(text);
  return 0;
}

}  // namespace

int32_t ParseCommandDocument(const uint8_t* bytes, int32_t length, std::string& output) {
  try {
    return parseCommand(bytes, length, output);
  } catch (const std::bad_alloc&) {
    output.clear();
    return RESULT_OUT_OF_MEMORY;
  }
}
