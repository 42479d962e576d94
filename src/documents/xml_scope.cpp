#include "src/documents/xml_scope.h"

#include <libxml/parser.h>
#include <libxml/xmlversion.h>

#include <climits>
#include <mutex>

namespace {

std::once_flag gInitialised;
xmlExternalEntityLoader gDefaultLoader = nullptr;

// True while this thread parses text from outside.
thread_local bool tParsingUntrusted = false;

void swallowStructured(void*, xmlErrorPtr) {}
void swallowGeneric(void*, const char*, ...) {}

// Nothing is loaded for text from outside; other users of libxml2 keep the default loader.
xmlParserInputPtr guardedLoader(const char* url, const char* id, xmlParserCtxtPtr context) {
  if (tParsingUntrusted || gDefaultLoader == nullptr) return nullptr;
  return gDefaultLoader(url, id, context);
}

void initialise() {
  xmlInitParser();
  gDefaultLoader = xmlGetExternalEntityLoader();
  xmlSetExternalEntityLoader(guardedLoader);
}

// Options for text from outside: not NOENT, DTDLOAD, DTDATTR or DTDVALID, so entities stay
// references and no DTD is read; errors are reported to nobody.
constexpr int kUntrustedOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING
#if LIBXML_VERSION >= 21300
                                  | XML_PARSE_NO_XXE
#endif
    ;

class UntrustedParse {
 public:
  UntrustedParse() { tParsingUntrusted = true; }
  ~UntrustedParse() { tParsingUntrusted = false; }
};

}  // namespace

XmlScope::XmlScope() {
  std::call_once(gInitialised, initialise);
  // These are per-thread in libxml2, so other threads are not affected.
  structured_ = xmlStructuredError;
  structuredContext_ = xmlStructuredErrorContext;
  generic_ = xmlGenericError;
  genericContext_ = xmlGenericErrorContext;
  xmlSetStructuredErrorFunc(nullptr, swallowStructured);
  xmlSetGenericErrorFunc(nullptr, swallowGeneric);
}

XmlScope::~XmlScope() {
  xmlSetStructuredErrorFunc(structuredContext_, structured_);
  xmlSetGenericErrorFunc(genericContext_, generic_);
}

XmlDocument parseUntrusted(const char* text, size_t length) {
  if (text == nullptr || length > static_cast<size_t>(INT_MAX)) return nullptr;
  UntrustedParse guard;
  return XmlDocument(xmlReadMemory(text, static_cast<int>(length), nullptr, nullptr, kUntrustedOptions));
}
