#include "test_support/python_json.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "test_support/test_support.h"

namespace vantorel::test_support {
namespace {

constexpr const char* kScript = R"(import json, sys
data = open(sys.argv[1], 'rb').read()
try:
    text = data.decode('ascii')
    if sys.argv[2] == 'lines':
        if not text.endswith('\n'):
            raise ValueError('the last line has no line feed')
        for line in text.split('\n')[:-1]:
            json.loads(line)
    else:
        json.loads(text)
    problem = ''
except Exception as e:
    problem = '%s: %s' % (type(e).__name__, e)
open(sys.argv[3], 'w').write(problem)
)";

std::string quoted(const std::filesystem::path& path) {
  std::string out = "'";
  for (char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

bool python3_available() { return std::filesystem::exists("/usr/bin/python3"); }

std::string python_json_problem(const std::filesystem::path& path, bool lines) {
  const TempDir dir;
  const auto script = dir.write("read.py", kScript);
  const auto report = dir.path() / "report.txt";
  const std::string command = "/usr/bin/python3 " + quoted(script) + " " + quoted(path) + " " +
                              (lines ? "lines" : "whole") + " " + quoted(report);
  if (std::system(command.c_str()) != 0) return "python3 did not run";
  std::ifstream in(report);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace vantorel::test_support
