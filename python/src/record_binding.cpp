/*
 * Runs a piece of Python source once to get a function that replaces a bound class's blank
 * constructor, and hands that same function to each RecordBinding::finish call.
 */
#include "record_binding.h"

#include <pybind11/eval.h>

namespace py = pybind11;

namespace vantorel::python {
namespace {

// blank_init must run first: it builds the C++ object that setattr writes into, and fields not
// given keep its defaults. With fields a, b, c and one required, R(1, c=3) sets a and c, while
// R(b=2) raises TypeError for the missing a.
constexpr const char* kInstallRecordInit = R"PY(
def _install_record_init(cls, fields, required):
    blank_init = cls.__init__
    name = cls.__name__

    def __init__(self, *args, **kwargs):
        blank_init(self)
        if len(args) > len(fields):
            raise TypeError(f"{name}() takes at most {len(fields)} arguments ({len(args)} given)")
        given = dict(zip(fields, args))
        for key, value in kwargs.items():
            if key not in fields:
                raise TypeError(f"{name}() got an unexpected keyword argument '{key}'")
            if key in given:
                raise TypeError(f"{name}() got multiple values for argument '{key}'")
            given[key] = value
        missing = [f for f in fields[:required] if f not in given]
        if missing:
            raise TypeError(f"{name}() missing required argument(s): " + ", ".join(repr(f) for f in missing))
        for key in fields:
            if key in given:
                setattr(self, key, given[key])

    __init__.__doc__ = f"{name}({', '.join(fields[:required] + [f + '=...' for f in fields[required:]])})"
    cls.__init__ = __init__
    cls.__match_args__ = tuple(fields)
)PY";

}  // namespace

py::object record_init_installer() {
  // Kept for the life of the interpreter, never destroyed after it.
  static auto* installer = [] {
    // The executed text defines its function in this dict, which also serves as the function's
    // globals.
    py::dict scope;
    py::exec(kInstallRecordInit, scope);
    return new py::object(scope["_install_record_init"]);
  }();
  return *installer;
}

}  // namespace vantorel::python
