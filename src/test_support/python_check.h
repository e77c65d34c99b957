#pragma once
// Generated Python read back by the system's interpreter: the file must
// compile (python3 -m py_compile), and Python's own parser (ast) must find
// each name we wrote as a string constant, quotes, backslashes and newlines
// included, so no name can have ended the literal that holds it.

#include <filesystem>
#include <string>
#include <vector>

namespace vantorel::test_support {

struct PythonCheck {
  std::string error;                 // empty when the file compiles, else the compiler's message
  std::vector<std::string> strings;  // every str constant of the module, in ast.walk order
  // Whether `text` is one of the string constants.
  bool has_string(const std::string& text) const;
  // Whether some string constant contains `text`.
  bool string_contains(const std::string& text) const;
};

// Compiles and reads `file` with /usr/bin/python3. Throws std::runtime_error
// when the interpreter cannot be run.
PythonCheck python_check(const std::filesystem::path& file);

}  // namespace vantorel::test_support
