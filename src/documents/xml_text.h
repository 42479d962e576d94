// Text content for XML documents: what may appear in them, and how it is escaped.
#pragma once

#include <string>

// Texts from agents (manufacturer, model ...) may hold bytes that no XML document can carry:
// control characters and broken UTF-8. Each such byte becomes '?', so the document stays
// well formed for the programs that read it.
std::string xmlSafeText(const char* text);

// Appends `safe` (already through xmlSafeText) as escaped text content, as the serialiser
// writes it: <, > and & as entity references, a carriage return as a character reference.
void appendEscapedText(std::string& out, const std::string& safe);

// Appends `text` as escaped text content, as appendEscapedText(out, xmlSafeText(text)) does; a
// text of printable ASCII with nothing to escape (numbers, symbols, times) is appended as it is.
void appendXmlText(std::string& out, const char* text);
