#pragma once
// Python's own json module as the oracle for the JSON files we write: a test
// hands it a file and learns whether Python reads it, as the reference
// tools and the web front end's Python service would.

#include <filesystem>
#include <string>

namespace vantorel::test_support {

// Whether /usr/bin/python3 is there to ask.
bool python3_available();

// Empty when Python reads the file at `path` as pure ASCII JSON with
// json.loads (with `lines`: every line of a JSON Lines file ending in a line
// feed); else Python's complaint.
std::string python_json_problem(const std::filesystem::path& path, bool lines = false);

}  // namespace vantorel::test_support
