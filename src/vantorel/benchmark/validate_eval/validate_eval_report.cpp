/*
 * Renders the evaluation rows as a markdown report or as JSON text. The markdown goes over the
 * rows twice, once for the round trip table and once for the search table, with small helpers
 * turning nested JSON into the text of one cell. Rows with an "error" are handled before any other
 * field is read, because they may lack the rest.
 */
#include <map>
#include <sstream>

#include "vantorel/benchmark/validate_eval/validate_eval.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"

namespace vantorel::benchmark {
namespace {

// Gives "-" when there was no round trip or the format has no entry in it.
std::string format_cell(const Json& roundtrip, const std::string& format) {
  if (!roundtrip.is_object()) return "-";
  for (const Json& c : roundtrip["others"]) {
    if (c["format"] != format) continue;
    // Availability is tested before "ok", since an entry that could not be checked may also carry
    // "ok" as false and would otherwise read as FAILED.
    if (!c["available"].get<bool>()) return "skipped";
    return c["ok"].get<bool>() ? "ok" : "FAILED";
  }
  return "-";
}

std::string list_text(const Json& list) {
  std::string out;
  for (const Json& item : list) out += (out.empty() ? "" : ", ") + item.get<std::string>();
  return out.empty() ? "-" : out;
}

std::string search_cell(const Json& s) {
  // Seconds are stored and milliseconds shown: 0.0015 becomes "1.5 ms".
  std::string text = util::format_fixed(s["score"].get<double>(), 3) + " in " +
                     util::format_fixed(1000.0 * s["seconds"].get<double>(), 1) + " ms; demoted " +
                     list_text(s["demoted"]);
  if (s.contains("evaluations")) {
    text += "; " + std::to_string(s["evaluations"].get<int>()) + " evaluations, " +
            std::to_string(s["builds"].get<int>()) + " builds: build " +
            util::format_fixed(s["build_ms_per_build"].get<double>(), 0) + " ms + screen " +
            util::format_fixed(s["screen_ms_per_build"].get<double>(), 0) + " ms each";
    // The pass figure is null when the search returned none, and is then left out of the cell.
    if (!s["sim_pass"].is_null()) text += "; pass " + util::format_fixed(s["sim_pass"].get<double>(), 2);
  }
  return text;
}

// "3 flip-axis, 1 demote-fixed in 2 passes, 0 left", or "-".
std::string repair_cell(const Json& repair) {
  if (!repair.is_object()) return "-";
  // The map sorts by action name, so the cell lists actions alphabetically and not as they
  // happened: flip-axis, demote-fixed, flip-axis gives "1 demote-fixed, 2 flip-axis".
  std::map<std::string, int> counts;
  for (const Json& a : repair["actions"]) ++counts[a["action"].get<std::string>()];
  std::string text;
  for (const auto& [action, n] : counts) text += (text.empty() ? "" : ", ") + std::to_string(n) + " " + action;
  return text + " in " + std::to_string(repair["passes"].get<int>()) + " passes, " +
         std::to_string(repair["remaining_failures"].get<int>()) + " left";
}

}  // namespace

std::string validate_eval_markdown(const std::vector<Json>& rows) {
  std::ostringstream out;
  out << "## Export round trip\n\n| robot | links | joints | convert s | sdf | mjcf | usd | drake | repair | notes |\n"
         "|---|---|---|---|---|---|---|---|---|---|\n";
  for (const Json& r : rows) {
    // A failed robot fills the robot and message cells and leaves the others empty; the `continue`
    // keeps the lookups below away from keys it may not have.
    if (r.contains("error")) {
      out << "| " << r["robot"].get<std::string>() << " | conversion failed: " << r["error"].get<std::string>()
          << " ||||||||\n";
      continue;
    }
    const Json& rt = r["roundtrip"];
    out << "| " << r["robot"].get<std::string>() << " | " << r["links"] << " | " << r["joints"] << " | "
        << util::format_fixed(r["convert_seconds"].get<double>(), 1) << " | " << format_cell(rt, "sdf") << " | "
        << format_cell(rt, "mjcf") << " | " << format_cell(rt, "usd") << " | " << format_cell(rt, "drake") << " | "
        << repair_cell(r["sim_repair"]) << " | ";
    // With a round trip but no notes the cell starts with "-", and warnings still follow it.
    std::string notes = rt.is_object() ? list_text(rt["notes"]) : "no round trip";
    // A markdown table row has to stay on one line, so warnings are joined with an HTML break
    // instead of a newline.
    for (const Json& w : r["warnings"]) notes += "<br>" + w.get<std::string>();
    out << notes << " |\n";
  }
  out << "\n## Kinematic-hypothesis search\n\n| robot | movable | candidates | without physics | with physics |\n"
         "|---|---|---|---|---|\n";
  for (const Json& r : rows) {
    if (r.contains("error")) continue;
    // "search_sim" is missing when the physics search was not requested, which shows as "-".
    out << "| " << r["robot"].get<std::string>() << " | " << r["movable"] << " | " << r["candidates"] << " | "
        << search_cell(r["search"]) << " | " << (r.contains("search_sim") ? search_cell(r["search_sim"]) : "-")
        << " |\n";
  }
  return out.str();
}

// The vector becomes one JSON array with the rows in their given order.
std::string validate_eval_json(const std::vector<Json>& rows) { return util::json_dumps(Json(rows), {.indent = 2}) + "\n"; }

}  // namespace vantorel::benchmark
