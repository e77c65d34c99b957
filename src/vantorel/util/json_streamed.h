#pragma once
// Reading a large JSON document without holding its big list: json_loads's
// streamed form (defined in json_read.cpp, the one reader, whose nesting
// bound and reading of NaN and Infinity it shares).

#include <functional>
#include <string_view>

#include "vantorel/util/json.h"

namespace vantorel::util {

// json_loads of one document without exceptions, for a document whose top
// level may be an object with a large array under `member`: each item of
// that array is handed to `item` as soon as it is read and not kept, so the
// list is never held whole. The result is the rest of the document (the
// member stays, an empty array) or a discarded value for text that is not
// one JSON document or nests deeper than kMaxJsonDepth. What `item`
// throws passes on.
nlohmann::ordered_json json_loads_streamed(std::string_view text, std::string_view member,
                                           const std::function<void(nlohmann::ordered_json& item)>& item);

}  // namespace vantorel::util
