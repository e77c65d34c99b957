// The expander's reach outside the document: the files it reads (the input,
// includes, YAML) and only inside the folders it may read, `$(...)`
// substitutions, and the front door of xacro.h.

#include <algorithm>
#include <functional>
#include <system_error>

#include "vantorel/util/files.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/utf8.h"
#include "vantorel/xacro/builtins.h"
#include "vantorel/xacro/expander.h"
#include "vantorel/xacro/expression.h"
#include "vantorel/xacro/yaml_values.h"
#include "vantorel/xml/writer.h"

namespace vantorel::xacro {

namespace fs = std::filesystem;

namespace {

// Being noreturn lets value-returning functions such as substitute and parse_document end in a
// call to it without a return statement after it.
[[noreturn]] void fail(const std::string& message) { throw Error(kXacroException, message); }

// Folds "." and ".." by text alone and follows no links, so it also works for a path that does not
// exist. If the absolute form cannot be had, the path is normalised as given and may stay
// relative.
fs::path absolute_normal(const fs::path& p) {
  std::error_code ec;
  const fs::path a = fs::absolute(p, ec);
  return (ec ? p : a).lexically_normal();
}

// Whether `path` lies below `root` by its text alone ("." and ".." folded).
bool lexically_inside(const fs::path& path, const fs::path& root) {
  // With root /a/b, the path /a/b/c/../d gives "d" and is inside; /a/c gives "../c" and is not.
  // The root itself gives "." and does not count as lying below itself.
  const fs::path rel = absolute_normal(path).lexically_relative(absolute_normal(root));
  return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

// fnmatch on one file name: "*", "?", "[...]" and "[!...]".
bool name_matches(std::string_view pattern, std::string_view name) {
  // Matches from left to right with one point to fall back to: the last "*" seen and the name
  // position it has swallowed up to. On a mismatch that star takes one more character and matching
  // resumes after it. With "a*c" against "abcc", the star first takes "b", the "c" then matches
  // too early, and the star grows to "bc" so that the last "c" fits.
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (n < name.size()) {
    bool advanced = false;
    if (p < pattern.size()) {
      const char c = pattern[p];
      if (c == '*') {
        star = p++;
        resume = n;
        continue;
      }
      if (c == '?') {
        ++p, ++n;
        advanced = true;
      } else if (c == '[') {
        // The search starts two characters on, so a "]" directly after the "[" is a member of the
        // set: "[]]" matches "]". Without a closing bracket the "[" stands for itself.
        const std::size_t close = pattern.find(']', p + 2);
        if (close != std::string_view::npos) {
          std::string_view set = pattern.substr(p + 1, close - p - 1);
          const bool negate = !set.empty() && set[0] == '!';
          if (negate) set.remove_prefix(1);
          bool hit = false;
          for (std::size_t k = 0; k < set.size(); ++k) {
            // A dash forms a range only with a character on both sides: "[a-c]" spans a to c,
            // while in "[a-]" the dash is a plain member.
            if (k + 2 < set.size() && set[k + 1] == '-') {
              hit = hit || (name[n] >= set[k] && name[n] <= set[k + 2]);
              k += 2;
            } else {
              hit = hit || name[n] == set[k];
            }
          }
          if (hit != negate) {
            p = close + 1, ++n;
            advanced = true;
          }
        } else if (name[n] == '[') {
          ++p, ++n;
          advanced = true;
        }
      } else if (c == name[n]) {
        ++p, ++n;
        advanced = true;
      }
    }
    if (advanced) continue;
    if (star == std::string_view::npos) return false;
    p = star + 1;
    n = ++resume;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The name is used up here, so what remains of the pattern may only have been stars; "ab*"
  // matches "ab", "ab?" does not.
  return p == pattern.size();
}

bool has_wildcard(std::string_view s) { return s.find_first_of("*?[") != std::string_view::npos; }

// glob.glob(pattern) sorted: wildcards match within one component and never
// match a leading "." unless the pattern's component has one.
std::vector<fs::path> glob(const fs::path& pattern) {
  // Holds the paths matched so far and is rebuilt for each component; once a component matches
  // nothing it stays empty to the end. For a relative pattern it starts as one empty path.
  std::vector<fs::path> current{pattern.root_path()};
  bool first = true;
  for (const fs::path& component : pattern.relative_path()) {
    const std::string c = component.string();
    std::vector<fs::path> next;
    for (const fs::path& dir : current) {
      // An empty path cannot be listed, so a relative pattern looks in ".", while results are
      // still built on `dir` and carry no "./" in front.
      const fs::path base = first && dir.empty() ? fs::path(".") : dir;
      if (!has_wildcard(c)) {
        std::error_code ec;
        if (fs::exists(base / c, ec)) next.push_back(dir / c);
        continue;
      }
      std::error_code ec;
      // A path that is no folder or cannot be opened sets `ec` and ends the loop, so it yields no
      // matches instead of an exception.
      for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(".") && !c.starts_with(".")) continue;
        if (name_matches(c, name)) next.push_back(dir / name);
      }
    }
    current = std::move(next);
    first = false;
  }
  // Directory iteration has no fixed order; sorting keeps the order of included files, and with it
  // the expanded document, the same from run to run.
  std::sort(current.begin(), current.end(), [](const fs::path& a, const fs::path& b) { return a.string() < b.string(); });
  return current;
}

// Arguments of $(eval ...) are typed as roslaunch types them: a point makes
// a float, else an int, then true/false in any case, else text.
Value auto_typed(const std::string& text) {
  // "1.0" becomes a float, "10" an int and "TRUE" a boolean. "1e3" has no point, so only the int
  // reading is tried and it stays text.
  if (text.find('.') != std::string::npos) {
    if (const auto f = util::parse_py_float(text)) return *f;
  } else if (const auto i = util::parse_py_int(text)) {
    return *i;
  }
  const std::string lower = util::ascii_lower(text);
  if (lower == "true") return true;
  if (lower == "false") return false;
  return text;
}

}  // namespace

Expander::Expander(const fs::path& file, const Options& options) : input_(file), options_(options) {
  budget_.max_bytes = options.limits.max_bytes;
  budget_.max_items = options.limits.max_elements;
  args_ = options.args;
  // The input's own tree: its package, or its folder when it has none. The
  // search paths only find packages: they hold the package's parent folder
  // (a mesh folder, the repository), whose other files are not the
  // description's to read.
  const fs::path folder = absolute_normal(file).parent_path();
  if (const std::optional<fs::path> package = enclosing_package(folder)) {
    roots_.push_back(*package);
    own_package_ = *package;
    own_name_ = package_name(*package);
    dependencies_ = declared_dependencies(*package);
  } else {
    // own_package_, own_name_ and dependencies_ stay empty in this case, which find_package takes
    // to mean that nothing was declared.
    roots_.push_back(folder);
  }
  for (const fs::path& p : options.include_roots) roots_.push_back(absolute_normal(p));
  globals_ = std::make_shared<Table>();
  current_ = globals_;
}

// The file stacks must be filled before evaluation starts: relative paths resolve against
// files_.back(), and the input's entry in resolved_files_ is what exposes an include that leads
// back to it. The input does not pass through read_confined, as its own location is what the
// readable folders are derived from.
Node Expander::run() {
  std::error_code ec;
  const auto size = fs::file_size(input_, ec);
  if (ec) fail("could not read " + input_.string() + ": " + ec.message());
  if (size > options_.limits.max_bytes) {
    fail(input_.string() + " is larger than the limit of " + std::to_string(options_.limits.max_bytes) + " bytes");
  }
  // The input counts toward the same total as includes and YAML: under a limit of 100 bytes, a
  // 60-byte input leaves 40 for everything else.
  read_bytes_ = size;
  files_.push_back(input_);
  resolved_files_.push_back(util::real_path(input_).value_or(absolute_normal(input_).string()));
  Node root = parse_document(util::read_text_file(input_), input_);
  if (const std::string* target = root.attribute("xacro:targetNamespace")) {
    // Copied because `target` points into the attribute that the next line removes.
    const std::string uri = *target;
    root.remove_attribute("xacro:targetNamespace");
    root.set_attribute("xmlns", uri);
  }
  eval_all(root, std::make_shared<MacroTable>(), globals_, 1);
  return root;
}

// Serves the input and each include alike, so the elements of both are charged through
// spend_elements before any of them is evaluated. Syntax errors leave as kExpatError, and a
// std::length_error becomes an ordinary xacro failure; both name the file.
Node Expander::parse_document(const std::string& text, const fs::path& file) {
  xml::Element element;
  try {
    // Names stay as written, prefix included; the lookups of "xacro:targetNamespace" and
    // "xmlns:..." depend on that.
    element = xml::parse(text, xml::ParseOptions{.raw_names = true});
  } catch (const xml::ParseError& e) {
    throw Error(kExpatError, std::string(e.what()) + " in " + file.string());
  }
  try {
    Node node = from_element(element, options_.limits.max_nesting);
    spend_elements(count_elements(node));
    return node;
  } catch (const std::length_error& e) {
    fail(clip_message(e.what()) + " in " + file.string());
  }
}

// Resolves against the file being expanded, not the input: inside /p/parts/a.xacro, "b.xacro"
// means /p/parts/b.xacro. files_ must not be empty, which run ensures by pushing the input first.
fs::path Expander::relative_to_current(const std::string& spec) const {
  const fs::path p(spec);
  if (p.is_absolute()) return p;
  return files_.back().parent_path() / p;
}

std::string Expander::abs_filename(const std::string& file) { return relative_to_current(file).string(); }

std::string Expander::arg(const std::string& name) {
  const auto it = args_.find(name);
  // Thrown as an EvalError, unlike the same case in substitute, so that dollar_eval can catch it
  // and add the expression to the message.
  if (it == args_.end()) throw EvalError("KeyError", "Undefined substitution argument " + clip_input(name));
  return it->second;
}

std::optional<std::string> Expander::read_confined(const fs::path& file, const char* what) {
  std::error_code ec;
  const bool exists = fs::exists(file, ec);
  const bool inside = std::any_of(roots_.begin(), roots_.end(), [&](const fs::path& root) {
    // A missing file has no real location to resolve, so it is judged by its path text. The
    // refusal comes before the missing-file result, so even an optional include is an error when
    // it points outside the folders.
    return exists ? util::resolves_inside(file, root) : lexically_inside(file, root);
  });
  if (!inside) {
    fail("refused to read " + file.string() + " for " + what +
         ": it lies outside the description's own package (or folder), the packages its package.xml declares and "
         "the given folders");
  }
  if (!exists) return std::nullopt;
  const auto size = fs::file_size(file, ec);
  if (ec) fail("could not read " + file.string() + ": " + ec.message());
  read_bytes_ += size;
  // Each read adds to the total, so a file included twice counts twice. Testing `size` by itself
  // as well keeps the limit even where the sum would wrap around.
  if (size > options_.limits.max_bytes || read_bytes_ > options_.limits.max_bytes) {
    fail("reading " + file.string() + " passes the limit of " + std::to_string(options_.limits.max_bytes) +
         " bytes read by one expansion");
  }
  try {
    return util::read_text_file(file);
  } catch (const fs::filesystem_error& e) {
    fail("could not read " + file.string() + ": " + e.code().message());
  }
}

std::vector<fs::path> Expander::include_files(const std::string& spec) {
  const fs::path pattern = relative_to_current(spec);
  // A plain name is returned without a look at the disk, so that include can report it as missing.
  // A pattern that matches nothing gives an empty list, and the include then adds nothing and
  // raises no error, whether optional or not.
  if (!has_wildcard(spec)) return {pattern};
  return glob(pattern);
}

// Returns the children of the included document elements, in file order, to stand in place of the
// include. The elements themselves are dropped, apart from namespace declarations copied to
// `parent`. Without "ns", macros and properties land directly in the caller's tables.
std::vector<Node> Expander::include(Node& element, Node& parent, const MacrosPtr& macros, const TablePtr& symbols,
                                    std::size_t nesting) {
  const std::string* filename = element.attribute("filename");
  if (filename == nullptr || filename->empty()) {
    fail("incomplete xacro statement: <xacro:include> needs the attribute 'filename'");
  }
  const std::string* optional_text = element.attribute("optional");
  // The attribute's text is not evaluated here: "true" or "1" is read as it stands, and text that
  // is neither a boolean nor an integer throws.
  const bool optional = optional_text != nullptr && boolean_value(Value(*optional_text), *optional_text);
  MacrosPtr scope_macros = macros;
  TablePtr scope_symbols = symbols;
  if (const std::string* ns = element.attribute("ns"); ns != nullptr && !ns->empty()) {
    const std::string name = eval_string(*ns, symbols);
    // With "ns", the file is evaluated in fresh tables built on the caller's, and those are stored
    // in the caller's tables under the name. Its definitions therefore stay apart from the
    // caller's own. An empty "ns" counts as absent.
    scope_macros = std::make_shared<MacroTable>(macros);
    macros->set(name, scope_macros);
    scope_symbols = std::make_shared<Table>(symbols);
    symbols->set_value(name, Value::ns(scope_symbols));
  }
  std::vector<Node> out;
  // The list is worked out once, before the loop pushes anything, while files_.back() is still the
  // including file that relative names refer to.
  for (const fs::path& file : include_files(eval_string(*filename, symbols))) {
    Deeper deeper(*this, "the include of " + file.string());
    const std::string resolved = util::real_path(file).value_or(absolute_normal(file).string());
    // Only files still being expanded are on the stack, so including one file twice in a row is
    // fine. If a.xacro includes b.xacro and that includes a.xacro, the message reads "a.xacro ->
    // b.xacro -> a.xacro".
    if (const auto it = std::find(resolved_files_.begin(), resolved_files_.end(), resolved); it != resolved_files_.end()) {
      std::string chain;
      for (auto f = it; f != resolved_files_.end(); ++f) chain += fs::path(*f).filename().string() + " -> ";
      fail("include cycle: " + chain + file.filename().string());
    }
    const std::optional<std::string> text = read_confined(file, "an include");
    if (!text) {
      if (optional) continue;
      fail("No such file or directory: " + clip_input(file.string()));
    }
    Node root = parse_document(*text, file);
    files_.push_back(file);
    resolved_files_.push_back(resolved);
    // Takes the file off both stacks when the iteration ends, also when eval_all throws; otherwise
    // later relative paths would resolve against the wrong folder.
    struct Pop {
      Expander& e;
      ~Pop() {
        e.files_.pop_back();
        e.resolved_files_.pop_back();
      }
    } pop{*this};
    eval_all(root, scope_macros, scope_symbols, nesting);
    for (const auto& [key, value] : root.attributes) {
      // The first declaration of a prefix wins: one already on `parent`, from the including
      // document or an earlier file, is not overwritten.
      if (key.starts_with("xmlns:") && key != "xmlns:xacro" && parent.attribute(key) == nullptr) {
        parent.set_attribute(key, value);
      }
    }
    for (Node& child : root.children) out.push_back(std::move(child));
  }
  return out;
}

// Besides returning the folder, this may add it to roots_, so a later include or load_yaml below
// it is accepted. The input's own package is tried last, by its name, and so is found even when no
// search path leads to it.
std::string Expander::find_package(const std::string& name) {
  std::optional<fs::path> folder = options_.packages.find(name);
  if (!folder && own_package_ && package_name(*own_package_) == name) folder = own_package_;
  if (!folder) {
    fail("package '" + clip_input(name) +
         "' not found (looked in the caller's packages, the search paths, AMENT_PREFIX_PATH and the description's own package)");
  }
  // Absolute, so that "$(find pkg)/urdf/x.xacro" names the same file from
  // every including file.
  const fs::path root = absolute_normal(*folder);
  // Its files may be read when the caller gave it, when it is the input's
  // own, or when the input's package declares it; a description in no
  // package declares nothing and reads what it finds. Any other package is
  // still named (a mesh path), never read.
  const bool readable = options_.packages.given(name) || !own_package_ || own_name_ == name ||
                        dependencies_.contains(name);
  if (readable && std::find(roots_.begin(), roots_.end(), root) == roots_.end()) roots_.push_back(root);
  return root.string();
}

std::string Expander::substitute(const std::string& inner) {
  if (inner == "cwd") {
    std::error_code ec;
    return fs::current_path(ec).string();
  }
  // Taken before the split into words, because an expression's spacing can matter: eval 'a  b'
  // must keep both blanks.
  if (inner.starts_with("eval ")) return dollar_eval(inner.substr(5));
  const std::vector<std::string_view> words = util::py_split(inner);
  if (words.empty()) fail("empty substitution $(" + clip_input(inner) + ")");
  const std::string command(words[0]);
  const auto one_argument = [&] {
    if (words.size() != 2) fail("$(" + clip_input(command) + " ...) takes one argument: $(" + clip_input(inner) + ")");
    return std::string(words[1]);
  };
  if (command == "arg") {
    const std::string name = one_argument();
    const auto it = args_.find(name);
    if (it == args_.end()) fail("Undefined substitution argument " + clip_input(name));
    return it->second;
  }
  if (command == "find") return find_package(one_argument());
  if (command == "env") fail("substitution $(" + clip_input(inner) + ") is not allowed");
  if (command == "optenv") {
    if (words.size() < 2) fail("$(optenv NAME [default]) needs a name: $(" + clip_input(inner) + ")");
    // The environment is not consulted: the result is the default, or empty text without one. Its
    // words are rejoined with single blanks, so "optenv X a   b" gives "a b".
    std::string fallback;
    for (std::size_t i = 2; i < words.size(); ++i) fallback += (i > 2 ? " " : "") + std::string(words[i]);
    return fallback;
  }
  if (command == "dirname") {
    if (words.size() != 1) fail("$(dirname) takes no argument");
    // The folder of the file being expanded, which inside an include differs from the input's.
    return absolute_normal(files_.back()).parent_path().string();
  }
  fail("unknown substitution: $(" + clip_input(inner) + ")");
}

namespace {

// The names of $(eval ...): the arguments, typed, and the functions of
// substitution arguments; then the builtins.
class ArgumentContext : public Context {
 public:
  // Keeps references to the expander, its arguments and its budget, so it must not outlive them;
  // dollar_eval holds it only for one evaluation.
  ArgumentContext(Expander& expander, const std::map<std::string, std::string>& args, Budget& budget,
                  std::function<std::string(const std::string&)> substitute)
      : expander_(expander), args_(args), budget_(budget), substitute_(std::move(substitute)) {}

  std::optional<Value> lookup(const std::string& name) override {
    if (name == "true" || name == "True") return Value(true);
    if (name == "false" || name == "False") return Value(false);
    // These names are tested before the arguments, so an argument called "find" is reachable only
    // as arg('find').
    if (name == "arg" || name == "find" || name == "env" || name == "optenv" || name == "dirname") {
      auto sub = substitute_;
      return Value::function(name, [sub, name](Call& c) {
        std::string inner = name;
        // The call is turned back into substitution text: find('pkg') runs "find pkg". That text
        // is split at blanks again, so arg('a b') arrives as two arguments and fails.
        for (const Value& a : c.args) inner += " " + to_str(a);
        return Value(sub(inner));
      });
    }
    if (const auto it = args_.find(name); it != args_.end()) return auto_typed(it->second);
    return std::nullopt;
  }
  std::optional<Value> lookup_in(Table&, const std::string&) override { return std::nullopt; }
  Value load_yaml(const std::string& file) override { return expander_.load_yaml(file); }
  std::string abs_filename(const std::string& file) override { return expander_.abs_filename(file); }
  std::string arg(const std::string& name) override { return expander_.arg(name); }
  Budget& budget() override { return budget_; }

 private:
  Expander& expander_;
  const std::map<std::string, std::string>& args_;
  Budget& budget_;
  std::function<std::string(const std::string&)> substitute_;
};

}  // namespace

std::string Expander::dollar_eval(const std::string& expression) {
  // Applies to the whole text, so a string literal such as 'a__b' is refused too, while the parser
  // by itself only rejects names that begin with "__".
  if (expression.find("__") != std::string::npos) fail("$(eval ...) may not contain double underscore expressions");
  ArgumentContext context(*this, args_, budget_, [this](const std::string& inner) { return substitute(inner); });
  try {
    Evaluator evaluator(context);
    return to_str(evaluator.evaluate(parse_expression(expression)));
  } catch (const EvalError& e) {
    // Rethrown as a xacro failure that keeps the original error type in its text and shows which
    // expression caused it.
    fail(e.type() + ": " + clip_message(e.what()) + ", in $(eval " + clip_input(expression) + ")");
  }
}

// A relative name is taken from the file being expanded, and a missing file is always an error
// here. The text counts toward the read limit, and the shared budget is handed on to the YAML
// reader.
Value Expander::load_yaml(const std::string& file) {
  const fs::path path = relative_to_current(file);
  const std::optional<std::string> text = read_confined(path, "load_yaml");
  if (!text) fail("No such file or directory: " + clip_input(path.string()));
  return yaml_values(*text, path.string(), budget_);
}

xml::Element expand_file(const fs::path& file, const Options& options) {
  Expander expander(file, options);
  return to_element(expander.run());
}

std::string process_file(const fs::path& file, const Options& options) {
  xml::Element root = expand_file(file, options);
  xml::indent(root, "  ");
  std::string text = xml::document_text(root);
  // Measured on the final text, so the indentation and escaping added while writing count as well.
  if (text.size() > options.limits.max_bytes) {
    fail("the expanded document of " + file.string() + " is larger than the limit of " +
         std::to_string(options.limits.max_bytes) + " bytes");
  }
  return text;
}

}  // namespace vantorel::xacro
