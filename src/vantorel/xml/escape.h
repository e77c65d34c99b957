#pragma once
// The one escaping of text that generated XML carries: names and values
// from input pasted into element content or a double-quoted attribute.

#include <string>
#include <string_view>

namespace vantorel::xml {

// `text` with &, <, >, " and ' replaced by their entities; safe inside
// element content and single- or double-quoted attributes.
std::string escape(std::string_view text);

}  // namespace vantorel::xml
