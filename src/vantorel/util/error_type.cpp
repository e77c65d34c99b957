/*
 * Turns the runtime type of an exception into a short readable name, falling back to the mangled
 * one when demangling fails.
 */
#include "vantorel/util/error_type.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace vantorel::util {

std::string error_type_name(const std::exception& e) {
  const char* mangled = typeid(e).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  // Drop namespaces but keep template arguments whole.
  const std::size_t angle = name.find('<');
  // Searching back from the "<" skips any "::" inside template arguments: "a::Box<b::C>" gives
  // "Box<b::C>".
  const std::size_t colon = name.rfind("::", angle == std::string::npos ? std::string::npos : angle);
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

}  // namespace vantorel::util
