#include "test_support/python_check.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include <sys/wait.h>

#include "test_support/test_support.h"
#include "vantorel/util/files.h"
#include "vantorel/util/json.h"
#include "vantorel/util/json_read.h"

namespace vantorel::test_support {
namespace {

// Every str constant of the module, as JSON with ASCII escapes so any text
// survives the trip.
constexpr const char* kReadStrings = R"(import ast, json, sys
tree = ast.parse(open(sys.argv[1], encoding='utf-8').read(), sys.argv[1])
found = [n.value for n in ast.walk(tree) if isinstance(n, ast.Constant) and isinstance(n.value, str)]
with open(sys.argv[2], 'w', encoding='ascii') as out:
    json.dump(found, out)
)";

std::string quoted(const std::filesystem::path& path) {
  std::string out = "'";
  for (const char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

int run(const std::string& command) {
  const int status = std::system(command.c_str());
  if (status == -1) throw std::runtime_error("cannot run: " + command);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

}  // namespace

bool PythonCheck::has_string(const std::string& text) const {
  return std::find(strings.begin(), strings.end(), text) != strings.end();
}

bool PythonCheck::string_contains(const std::string& text) const {
  return std::any_of(strings.begin(), strings.end(),
                     [&](const std::string& s) { return s.find(text) != std::string::npos; });
}

PythonCheck python_check(const std::filesystem::path& file) {
  const TempDir work;
  const auto errors = work.path() / "errors.txt";
  PythonCheck check;
  if (run("/usr/bin/python3 -m py_compile " + quoted(file) + " 2> " + quoted(errors)) != 0) {
    check.error = util::read_text_file(errors);
    if (check.error.empty()) check.error = "py_compile failed";
    return check;
  }
  const auto script = work.write("read_strings.py", kReadStrings);
  const auto strings = work.path() / "strings.json";
  if (run("/usr/bin/python3 " + quoted(script) + " " + quoted(file) + " " + quoted(strings) + " 2> " +
          quoted(errors)) != 0) {
    throw std::runtime_error("reading the string constants failed: " + util::read_text_file(errors));
  }
  check.strings = util::parse_json(util::read_text_file(strings)).get<std::vector<std::string>>();
  return check;
}

}  // namespace vantorel::test_support
