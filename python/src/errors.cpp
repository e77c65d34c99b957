/*
 * Carries the library's error family into Python, so that a C++ exception thrown by a bound
 * function arrives as an instance of the matching Python class. bind_errors runs the class
 * definitions inside the module, then files the classes by their `code` in one shared map. The
 * translator looks up an error's code in that map and builds the instance, so bind_errors must
 * have run before the first family error is translated. An exception nested in the C++ error
 * becomes the `__cause__` of the Python one.
 */
#include <pybind11/eval.h>
#include <pybind11/pybind11.h>

#include <exception>
#include <map>
#include <string>

#include "bindings.h"
#include "vantorel/errors.h"
#include "vantorel/pipeline/convert.h"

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


class InputNotFoundError(VantorelError):
    code = "input_not_found"
    http_status = 404


class ConversionFailedError(VantorelError):
    code = "conversion_failed"
    http_status = 422


class NotAvailableError(VantorelError):
    code = "not_available"
    http_status = 501


class OutputRefusedError(VantorelError):
    code = "output_refused"
    http_status = 409


class ModelFromUrdfError(VantorelError):
    code = "model_from_urdf_failed"
    http_status = 422


class CredentialsMissingError(VantorelError):
    code = "credentials_missing"
    http_status = 401


class SchemaValidationError(VantorelError):
    """A ROS 2 workflow contract, or a combination it asks for, is refused."""
    code = "schema_validation_failed"
    http_status = 422


class IntakeUnavailableError(VantorelError):
    """The prose mission intake cannot run, or its language-model request failed."""
    code = "intake_unavailable"
    http_status = 503


class ReviewRequiredError(VantorelError):
    """A prose mission waits for a person's approval; `review` holds the bundle."""
    code = "review_required"
    http_status = 202

    def __init__(self, message, review=None):
        super().__init__(message)
        self.review = review


class ComposeError(VantorelError):
    """A mission that cannot be composed from the module library."""
)PY";

std::map<std::string, py::object>& classes_by_code() {
  // Allocated once and never freed: a destructor at process exit would release Python references
  // after the interpreter has shut down.
  static auto* classes = new std::map<std::string, py::object>();
  return *classes;
}

// The Python exception for a family error, with the error it was raised from
// (kept nested in C++) as its __cause__, as `raise ... from error` gives.
py::object family_exception(const errors::VantorelError& e);

// The Python form of a nested cause: a family member as its own class, any
// other error as the built-in class its type name gives (RuntimeError when
// that names no built-in).
py::object cause_of(const std::exception& e) {
  const auto* nested = dynamic_cast<const std::nested_exception*>(&e);
  // rethrow_nested calls std::terminate when nothing is nested, so the empty pointer has to be
  // ruled out first.
  if (nested == nullptr || !nested->nested_ptr()) return py::none();
  try {
    // VantorelError is caught ahead of its base std::exception and goes back through
    // family_exception, which adds its own cause in turn. The chain ends at the first error
    // outside the family.
    nested->rethrow_nested();
  } catch (const errors::VantorelError& inner) {
    return family_exception(inner);
  } catch (const std::exception& inner) {
    const std::string name = pipeline::loader_error_type_name(inner);
    py::module_ builtins = py::module_::import("builtins");
    py::object cls = py::hasattr(builtins, name.c_str()) ? builtins.attr(name.c_str()) : builtins.attr("RuntimeError");
    return cls(inner.what());
  } catch (...) {
  }
  return py::none();
}

py::object family_exception(const errors::VantorelError& e) {
  auto& classes = classes_by_code();
  auto it = classes.find(e.code());
  // A code with no class of its own falls back to VantorelError, filed under "error"; `at` throws
  // if the map has not been filled.
  py::object cls = it != classes.end() ? it->second : classes.at("error");
  // Built from the message alone, so each class in the map has to accept a single argument, as
  // ReviewRequiredError does by defaulting `review` to None.
  py::object instance = cls(e.message());
  // Assigning `__cause__`, even None, also sets `__suppress_context__`, so the attribute is
  // touched only when there is a cause.
  if (py::object cause = cause_of(e); !cause.is_none()) instance.attr("__cause__") = cause;
  return instance;
}

}  // namespace

void bind_errors(py::module_& m) {
  py::exec(kErrorClasses, m.attr("__dict__"));
  for (const char* name : {"VantorelError", "UnsupportedInputError", "EmptyInputError", "InputTooLargeError",
                           "IngestFailedError", "InputNotFoundError", "ConversionFailedError", "NotAvailableError",
                           "OutputRefusedError", "ModelFromUrdfError", "CredentialsMissingError",
                           "SchemaValidationError", "IntakeUnavailableError", "ReviewRequiredError"}) {
    py::object cls = m.attr(name);
    cls.attr("__module__") = "vantorel.errors";
    // A class filed under a code already present replaces the earlier one. Adding ComposeError to
    // this list would take the "error" entry from VantorelError and make ComposeError the fallback
    // for unknown codes.
    classes_by_code()[cls.attr("code").cast<std::string>()] = cls;
  }
  // Keeps the base's code, so it is reached by its type (ros2_workflow.cpp).
  m.attr("ComposeError").attr("__module__") = "vantorel.errors";
  register_error_translator();
}

void register_error_translator() {
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const errors::VantorelError& e) {
      // Building the instance needs the GIL. It is held here even for functions that released it,
      // because their guard is destroyed while the stack unwinds, before pybind11 calls the
      // translators.
      py::object instance = family_exception(e);
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(instance.ptr())), instance.ptr());
    }
  });
}

}  // namespace vantorel::python
