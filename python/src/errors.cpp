#include <pybind11/eval.h>
#include <pybind11/pybind11.h>

#include <map>
#include <string>

#include "bindings.h"
#include "vantorel/errors.h"

namespace py = pybind11;

namespace vantorel::python {
namespace {

// Defined in Python so that `code` and `http_status` are ordinary class
// attributes that subclasses override, exactly as Python code expects.
constexpr const char* kErrorClasses = R"PY(
class VantorelError(Exception):
    """Base of the user-facing errors: a machine code, an HTTP status and a message."""
    code = "error"
    http_status = 400

    def __init__(self, message):
        super().__init__(message)
        self.message = message

    def to_dict(self):
        return {"error": self.code, "message": self.message}


class UnsupportedInputError(VantorelError):
    code = "unsupported_input"
    http_status = 415


class EmptyInputError(VantorelError):
    code = "empty_input"
    http_status = 422


class InputTooLargeError(VantorelError):
    code = "input_too_large"
    http_status = 413


class IngestFailedError(VantorelError):
    code = "ingest_failed"
    http_status = 422
)PY";

std::map<std::string, py::object>& classes_by_code() {
  static auto* classes = new std::map<std::string, py::object>();
  return *classes;
}

}  // namespace

void bind_errors(py::module_& m) {
  py::exec(kErrorClasses, m.attr("__dict__"));
  for (const char* name : {"VantorelError", "UnsupportedInputError", "EmptyInputError", "InputTooLargeError",
                           "IngestFailedError"}) {
    py::object cls = m.attr(name);
    cls.attr("__module__") = "vantorel.errors";
    classes_by_code()[cls.attr("code").cast<std::string>()] = cls;
  }
  register_error_translator();
}

void register_error_translator() {
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const errors::VantorelError& e) {
      auto& classes = classes_by_code();
      auto it = classes.find(e.code());
      py::object cls = it != classes.end() ? it->second : classes.at("error");
      py::object instance = cls(e.message());
      PyErr_SetObject(cls.ptr(), instance.ptr());
    }
  });
}

}  // namespace vantorel::python
