#include "vantorel/corpus/command_line.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>

#include "vantorel/util/pyformat.h"

namespace vantorel::corpus {

namespace {

std::string metavar(const OptionSpec& spec) {
  std::string m = spec.name.substr(2);
  std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return c == '-' ? '_' : std::toupper(c); });
  return m;
}

std::string usage(const std::string& prog, const std::vector<OptionSpec>& specs) {
  std::string u = "usage: " + prog + " [-h]";
  for (const OptionSpec& s : specs) {
    const std::string piece = s.flag ? s.name : s.name + " " + metavar(s);
    u += s.required ? " " + piece : " [" + piece + "]";
  }
  return u + "\n";
}

}  // namespace

int usage_error(const std::string& prog, const std::vector<OptionSpec>& specs, const std::string& message,
                std::ostream& err) {
  err << usage(prog, specs) << prog << ": error: " << message << "\n";
  return 2;
}

std::optional<ParsedOptions> parse_options(const std::string& prog, const std::string& description,
                                           const std::vector<OptionSpec>& specs, const std::vector<std::string>& argv,
                                           std::ostream& out, std::ostream& err, int& status) {
  const auto fail = [&](const std::string& message) -> std::optional<ParsedOptions> {
    status = usage_error(prog, specs, message, err);
    return std::nullopt;
  };
  ParsedOptions parsed;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      out << usage(prog, specs) << "\n";
      if (!description.empty()) out << description << "\n\n";
      out << "options:\n  -h, --help            show this help message and exit\n";
      for (const OptionSpec& s : specs) {
        out << "  " << (s.flag ? s.name : s.name + " " + metavar(s));
        if (!s.help.empty()) out << "\n                        " << s.help;
        out << "\n";
      }
      status = 0;
      return std::nullopt;
    }
    const std::size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    const auto spec = std::find_if(specs.begin(), specs.end(), [&](const OptionSpec& s) { return s.name == name; });
    if (arg.rfind("--", 0) != 0 || spec == specs.end()) return fail("unrecognized arguments: " + arg);
    if (spec->flag) {
      if (eq != std::string::npos) return fail("argument " + name + ": ignored explicit argument '" + arg.substr(eq + 1) + "'");
      parsed.flags[name] = true;
      continue;
    }
    std::string value;
    if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
    } else if (i + 1 < argv.size() && (!(argv[i + 1].rfind("-", 0) == 0 && argv[i + 1].size() > 1) ||
                                       util::looks_like_negative_number(argv[i + 1]))) {
      value = argv[++i];
    } else {
      return fail("argument " + name + ": expected one argument");
    }
    if (spec->number) {
      const std::optional<double> number = util::parse_py_float(value);
      if (!number) return fail("argument " + name + ": invalid float value: '" + value + "'");
      // nan compares false with every bound: it would pass each check unseen.
      if (!std::isfinite(*number)) return fail("argument " + name + ": invalid finite float value: '" + value + "'");
    }
    if (spec->integer) {
      const std::optional<std::int64_t> number = util::parse_py_int(value);
      if (!number) return fail("argument " + name + ": invalid int value: '" + value + "'");
      if (spec->count && *number < 0) {
        return fail("argument " + name + ": invalid non-negative int value: '" + value + "'");
      }
    }
    // A folder that is not there would read as one holding nothing: the
    // command would write empty tables and report them as made.
    std::error_code ec;
    if (spec->folder && !std::filesystem::is_directory(value, ec)) {
      return fail("argument " + name + ": no such folder: '" + value + "'");
    }
    parsed.values[name] = value;
  }
  std::string missing;
  for (const OptionSpec& s : specs) {
    if (s.flag) {
      parsed.flags.try_emplace(s.name, false);
    } else if (parsed.values.count(s.name) == 0) {
      if (s.required) {
        missing += (missing.empty() ? "" : ", ") + s.name;
      } else if (s.default_value) {
        parsed.values[s.name] = *s.default_value;
      }
    }
  }
  if (!missing.empty()) return fail("the following arguments are required: " + missing);
  return parsed;
}

std::optional<ParsedOptions> parse_dataset_options(const std::string& prog, const std::vector<std::string>& argv,
                                                   std::ostream& out, std::ostream& err, int& status) {
  return parse_options(prog, "",
                       {{.name = "--datasets", .required = true, .folder = true},
                        {.name = "--out", .default_value = "out/corpus"}},
                       argv, out, err, status);
}

}  // namespace vantorel::corpus
