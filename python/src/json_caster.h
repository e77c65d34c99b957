#pragma once
// vantorel::Json <-> Python values (dict, list, str, numbers, None), through
// JSON text so that numbers keep their exact repr both ways.

#include <pybind11/pybind11.h>

#include <string>

#include "vantorel/util/json.h"
#include "vantorel/util/json_read.h"
#include "vantorel/util/pytext.h"

namespace pybind11::detail {

template <>
struct type_caster<vantorel::Json> {
  PYBIND11_TYPE_CASTER(vantorel::Json, const_name("object"));

  bool load(handle src, bool) {
    try {
      const std::string text = module_::import("json").attr("dumps")(src).cast<std::string>();
      value = vantorel::util::parse_json(text);
      return true;
    } catch (const error_already_set&) {
      return false;  // not JSON-serialisable
    } catch (const vantorel::Json::exception&) {
      return false;  // NaN or infinity, which JSON text cannot carry, or nesting past the cap
    }
  }

  static handle cast(const vantorel::Json& j, return_value_policy, handle) {
    return module_::import("json").attr("loads")(vantorel::util::json_dumps(j)).release();
  }
};

}  // namespace pybind11::detail
