#pragma once
// One record class for Python: its fields in declaration order, read and
// written by name, the constructor every record shares (fields positionally
// or by name, the first `required` of them mandatory, so that records build
// as Python code expects without one hand-written signature per record), the
// JSON forms through the record's own to_json/from_json, and field-wise
// equality.

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "json_caster.h"
#include "vantorel/util/json.h"
#include "vantorel/util/json_read.h"
#include "vantorel/util/pytext.h"

namespace vantorel::python {

// The Python function that installs the shared constructor on a class:
// install(cls, fields, required).
pybind11::object record_init_installer();

template <typename Record>
class RecordBinding {
 public:
  RecordBinding(pybind11::module_& m, const char* name) : cls_(m, name) { cls_.def(pybind11::init<>()); }

  template <typename Field>
  RecordBinding& field(const char* name, Field Record::*member) {
    cls_.def_readwrite(name, member);
    fields_.emplace_back(name);
    return *this;
  }

  // The first `required` fields must be given; the rest have defaults.
  pybind11::class_<Record>& finish(std::size_t required) {
    record_init_installer()(cls_, fields_, required);
    cls_.def("to_dict", [](const Record& r) { return Json(r); },
             "The record as a map of its fields in declaration order.");
    cls_.def("to_json", [](const Record& r) { return util::json_dumps(Json(r)); }, "The record as JSON text.");
    cls_.def_static("from_dict", [](const Json& d) { return d.get<Record>(); }, "The record from a map of its fields.");
    cls_.def_static("from_json", [](const std::string& text) { return util::parse_json(text).get<Record>(); },
                    "The record from its JSON text.");
    cls_.def("__eq__", [](const Record& a, const Record& b) { return a == b; }, pybind11::is_operator());
    cls_.attr("__hash__") = pybind11::none();
    return cls_;
  }

 private:
  pybind11::class_<Record> cls_;
  std::vector<std::string> fields_;
};

}  // namespace vantorel::python
