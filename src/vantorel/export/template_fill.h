#pragma once
// Named placeholders in a fixed text template, filled in one pass: a value
// is never searched for placeholders itself, so a name holding "{pkg}" stays
// as it is.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorel::exporters {

using Placeholders = std::vector<std::pair<std::string_view, std::string>>;

// `templ` with every occurrence of each key (such as "{pkg}") replaced by its
// value; text that matches no key is copied as it is. Keys start with
// `open` ("__PKG__"-style keys: '_').
inline std::string fill_template(std::string_view templ, const Placeholders& values, char open = '{') {
  std::string out;
  out.reserve(templ.size() + 256);
  std::size_t pos = 0;
  while (pos < templ.size()) {
    const std::size_t at = templ.find(open, pos);
    if (at == std::string_view::npos) break;
    out.append(templ.substr(pos, at - pos));
    pos = at + 1;
    bool filled = false;
    for (const auto& [key, value] : values) {
      if (templ.substr(at, key.size()) == key) {
        out += value;
        pos = at + key.size();
        filled = true;
        break;
      }
    }
    if (!filled) out += open;
  }
  out.append(templ.substr(pos));
  return out;
}

}  // namespace vantorel::exporters
