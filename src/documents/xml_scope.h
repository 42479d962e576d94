// The conditions under which this library calls libxml2.
#pragma once

#include <libxml/xmlerror.h>

#include <cstddef>

#include "src/documents/documents.h"

// Held around every use of libxml2 here: initialises the library once per process and, for
// its lifetime, keeps libxml2 from printing anything of its own on this thread (our messages
// are the only console output). Restores the thread's previous error handlers when it ends.
class XmlScope {
 public:
  XmlScope();
  ~XmlScope();
  XmlScope(const XmlScope&) = delete;
  XmlScope& operator=(const XmlScope&) = delete;

 private:
  xmlStructuredErrorFunc structured_;
  void* structuredContext_;
  xmlGenericErrorFunc generic_;
  void* genericContext_;
};

// Parses text that comes from outside (command documents, stored reports) as an XML document:
// no network, no DTD loading, no attribute defaults from a DTD, no entity substitution, and
// any external entity the parser would still ask for is refused. Null when it does not parse.
// Needs an XmlScope.
XmlDocument parseUntrusted(const char* text, size_t length);
