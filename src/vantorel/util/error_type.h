#pragma once
// The name of an exception's dynamic type, for messages that quote what went
// wrong as "<type>: <text>".

#include <exception>
#include <string>

namespace vantorel::util {

// The demangled name without namespaces ("runtime_error" for
// std::runtime_error, "ParseError" for xml::ParseError); template arguments
// stay whole.
std::string error_type_name(const std::exception& e);

}  // namespace vantorel::util
