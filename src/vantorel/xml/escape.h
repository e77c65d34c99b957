#pragma once
// The one escaping of text that generated XML carries: names and values
// from input pasted into element content or a double-quoted attribute.

#include <string>
#include <string_view>

namespace vantorel::xml {

// `text` with &, <, >, " and ' replaced by their entities; safe inside
// element content and single- or double-quoted attributes.
std::string escape(std::string_view text);

// Element content as ElementTree writes it: &, < and > as entities, nothing
// else changed. Characters XML 1.0 cannot carry at all (C0 controls other
// than tab, line feed and carriage return; U+FFFE, U+FFFF) become U+FFFD, so
// the document stays well-formed whatever a name holds.
std::string escape_text(std::string_view text);

// A double-quoted attribute value as ElementTree writes it: &, <, >, " as
// entities, carriage return, line feed and tab as "&#13;", "&#10;", "&#09;"
// (so a reader gives them back instead of normalising them to blanks); the
// same U+FFFD rule as escape_text.
std::string escape_attribute(std::string_view text);

}  // namespace vantorel::xml
