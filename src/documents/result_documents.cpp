// Building, serialising and sending result documents.
#include <libxml/xmlsave.h>

#include <cstring>
#include <new>

#include "src/common/console.h"
#include "src/documents/documents.h"
#include "src/documents/xml_scope.h"

namespace {

const xmlChar* xmlText(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

struct XmlBufferDeleter {
  void operator()(xmlBuffer* buffer) const noexcept { xmlBufferFree(buffer); }
};
using XmlBuffer = std::unique_ptr<xmlBuffer, XmlBufferDeleter>;

struct XmlNodeDeleter {
  void operator()(xmlNode* node) const noexcept { xmlFreeNode(node); }
};
using XmlNode = std::unique_ptr<xmlNode, XmlNodeDeleter>;

// Written by hand: libxml2 writes non-ASCII text as character references unless an encoding
// is named, and naming one would add it to the declaration.
constexpr char kDeclaration[] = "<?xml version=\"1.0\"?>\n";

}  // namespace

ResultDocument NewResultDocument(int32_t kind) {
  ResultDocument result;
  const char* name = elementName(kind);
  if (name == nullptr) return result;
  XmlScope scope;
  XmlDocument document(xmlNewDoc(xmlText("1.0")));
  if (!document) return result;
  xmlNode* root = xmlNewDocNode(document.get(), nullptr, xmlText(name), nullptr);
  if (root == nullptr) return result;
  xmlDocSetRootElement(document.get(), root);
  result.document = std::move(document);
  result.root = root;
  return result;
}

namespace {

// Length of the well-formed UTF-8 sequence at `text` that XML allows in text content, or 0.
size_t xmlCharacterLength(const unsigned char* text) {
  const unsigned char lead = text[0];
  if (lead < 0x80) return (lead >= 0x20 || lead == '\t' || lead == '\n' || lead == '\r') ? 1 : 0;
  size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
  if (length == 0 || lead > 0xF4) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((text[i] & 0xC0) != 0x80) return 0;
  }
  const uint32_t second = text[1];
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) || (lead == 0xF0 && second < 0x90) ||
      (lead == 0xF4 && second >= 0x90)) {
    return 0;  // overlong forms, surrogates, beyond U+10FFFF
  }
  return length;
}

// Texts from agents (manufacturer, model ...) may hold bytes that no XML document can carry:
// control characters and broken UTF-8. Each such byte becomes '?', so the document stays
// well formed for the programs that read it.
std::string xmlSafeText(const char* text) {
  std::string safe;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; bytes[i] != 0;) {
    const size_t length = xmlCharacterLength(bytes + i);
    if (length == 0) {
      safe += '?';
      ++i;
    } else {
      safe.append(text + i, length);
      i += length;
    }
  }
  return safe;
}

}  // namespace

xmlNode* AddTextElement(xmlNode* parent, int32_t kind, const char* text) {
  const char* name = elementName(kind);
  if (parent != nullptr && name != nullptr) {
    XmlScope scope;
    // The text is stored as it is and escaped when the document is serialised.
    XmlNode node(xmlNewDocNode(parent->doc, nullptr, xmlText(name), nullptr));
    bool filled = node != nullptr;
    if (filled && text != nullptr && text[0] != '\0') {
      const std::string safe = xmlSafeText(text);
      xmlNode* content = xmlNewDocText(parent->doc, xmlText(safe.c_str()));
      filled = content != nullptr && xmlAddChild(node.get(), content) != nullptr;
      if (content != nullptr && !filled) xmlFreeNode(content);
    }
    if (filled && xmlAddChild(parent, node.get()) != nullptr) return node.release();
  }
  consoleErr("\nError while creating a new node %s ** %s\n", name != nullptr ? name : "(null)",
             text != nullptr ? text : "(null)");
  return nullptr;
}

std::optional<std::string> SerializeDocument(ResultDocument document) {
  if (!document || document.root == nullptr) return std::nullopt;
  XmlScope scope;
  XmlBuffer buffer(xmlBufferCreate());
  if (!buffer) return std::nullopt;
  xmlSaveCtxt* save = xmlSaveToBuffer(buffer.get(), "UTF-8", XML_SAVE_NO_DECL);
  if (save == nullptr) return std::nullopt;
  const long saved = xmlSaveTree(save, document.root);
  const int flushed = xmlSaveClose(save);
  if (saved < 0 || flushed < 0) return std::nullopt;
  try {
    std::string text(kDeclaration);
    text.append(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                static_cast<size_t>(xmlBufferLength(buffer.get())));
    text.push_back('\n');
    return text;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

bool AppendText(xmlNode* element, const char* text) {
  if (element == nullptr) return false;
  if (text == nullptr || text[0] == '\0') return true;
  XmlScope scope;
  const std::string safe = xmlSafeText(text);
  xmlNode* content = xmlNewDocText(element->doc, xmlText(safe.c_str()));
  if (content == nullptr || xmlAddChild(element, content) == nullptr) {
    xmlFreeNode(content);
    return false;
  }
  return true;
}

void SendResultText(const ConnectionHandle& connection, const char* text, int32_t kind) {
  const bool generic = kind == ELEMENT_GENERIC_RESPONSE;
  ResultDocument document = NewResultDocument(generic ? ELEMENT_GENERIC_RESPONSE : ELEMENT_ERROR_RESULT);
  std::optional<std::string> serialised;
  if (document && AppendText(document.root, text)) serialised = SerializeDocument(std::move(document));
  if (!serialised) {
    consoleErr(generic ? "\nCould not create new XML Doc for Generic Response message"
                       : "\nCould not create new XML Doc for error message");
    return;
  }
  if (SendBytes(connection, reinterpret_cast<const uint8_t*>(serialised->data()),
                static_cast<int32_t>(serialised->size())) < 0) {
    consoleErr("\nSending response to command failed");
  }
}
