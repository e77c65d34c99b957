/*
 * Parses both texts into element trees and walks them together depth first, returning a
 * description of the first disagreement. Each string comparison goes through same_text, which
 * folds white space first and falls back to a numeric comparison only when the folded texts
 * differ. An empty string means agreement at every level, so the recursion stops at the first
 * non-empty result.
 */
#include "test_support/xml_compare.h"

#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include "vantorel/xml/element_tree.h"

namespace vantorel::test_support {
namespace {

// A blank is only remembered when seen and is written just before the next visible character, so
// trailing space never reaches the output and leading space is ignored: "  a \n b " becomes "a b".
std::string folded(std::string_view text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// All words must be numbers to their last character, so "1 2m" gives nullopt, as does a text
// without words. from_chars takes no leading plus, so "+1" counts as text.
std::optional<std::vector<double>> numbers(const std::string& text) {
  std::vector<double> out;
  std::istringstream words(text);
  for (std::string w; words >> w;) {
    double v = 0;
    const auto r = std::from_chars(w.data(), w.data() + w.size(), v);
    if (r.ec != std::errc() || r.ptr != w.data() + w.size()) return std::nullopt;
    out.push_back(v);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

bool same_text(std::string_view a, std::string_view b, double tolerance) {
  const std::string fa = folded(a);
  const std::string fb = folded(b);
  if (fa == fb) return true;
  const auto na = numbers(fa);
  const auto nb = numbers(fb);
  if (!na || !nb || na->size() != nb->size()) return false;
  for (std::size_t i = 0; i < na->size(); ++i) {
    // Written as a negated <= so that a NaN difference counts as a mismatch; a plain > would let
    // it pass.
    if (!(std::fabs((*na)[i] - (*nb)[i]) <= tolerance)) return false;
  }
  return true;
}

std::string compare(const xml::Element& a, const xml::Element& b, const std::string& path, double tolerance) {
  const std::string here = path + "/" + a.tag;
  if (a.tag != b.tag) return here + ": tag " + a.tag + " != " + b.tag;
  // Sorted copies make the order of attributes irrelevant and the reported difference repeatable.
  std::map<std::string, std::string> aa(a.attributes.begin(), a.attributes.end());
  std::map<std::string, std::string> bb(b.attributes.begin(), b.attributes.end());
  for (const auto& [k, v] : aa) {
    const auto it = bb.find(k);
    if (it == bb.end()) return here + ": attribute " + k + " only in the first";
    if (!same_text(v, it->second, tolerance)) return here + ": " + k + "=\"" + v + "\" != \"" + it->second + "\"";
  }
  // Shared names were compared above, so only names missing from the first are left to find.
  for (const auto& [k, v] : bb) {
    if (aa.count(k) == 0) return here + ": attribute " + k + " only in the second";
  }
  if (!same_text(a.text, b.text, tolerance)) return here + ": text \"" + a.text + "\" != \"" + b.text + "\"";
  if (a.children.size() != b.children.size()) {
    return here + ": " + std::to_string(a.children.size()) + " children != " + std::to_string(b.children.size());
  }
  for (std::size_t i = 0; i < a.children.size(); ++i) {
    const std::string d = compare(a.children[i], b.children[i], here, tolerance);
    if (!d.empty()) return d;
    // A tail is the text after a child's end tag, so the parent compares it once the child's own
    // subtree agrees. The root's tail is not compared.
    if (!same_text(a.children[i].tail, b.children[i].tail, tolerance)) {
      return here + ": tail after " + a.children[i].tag + " differs";
    }
  }
  return "";
}

}  // namespace

std::string xml_difference(std::string_view a, std::string_view b, double tolerance) {
  std::optional<xml::Element> ta;
  std::optional<xml::Element> tb;
  // Separate try blocks let the message say which document failed; exceptions other than
  // ParseError pass through.
  try {
    ta.emplace(xml::parse(a));
  } catch (const xml::ParseError& e) {
    return std::string("the first does not parse: ") + e.what();
  }
  try {
    tb.emplace(xml::parse(b));
  } catch (const xml::ParseError& e) {
    return std::string("the second does not parse: ") + e.what();
  }
  return compare(*ta, *tb, "", tolerance);
}

}  // namespace vantorel::test_support
