/*
 * Finds the review documents below a folder, runs the review tools on each and prints one line of
 * figures per document, then a total. The bulk operators change the document they are given, so
 * each works on a fresh copy and only the number it returns is kept. The lidar check is separate:
 * it picks the root link from the joint rows, splices a sensor into the URDF text in memory and
 * parses the result. Once the arguments are accepted, the returned status depends on those lidar
 * results alone.
 */
#include "vantorel/cli/review_tools_command.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <vector>

#include "vantorel/review/document.h"
#include "vantorel/review/rows.h"
#include "vantorel/review/tools/bulk.h"
#include "vantorel/review/tools/instances.h"
#include "vantorel/review/tools/queue.h"
#include "vantorel/review/tools/sensors.h"
#include "vantorel/review/tools/templates.h"
#include "vantorel/review/tools/wizard.h"
#include "vantorel/util/files.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;
namespace tools = review::tools;

// Sorted because directory iteration has no specified order, and the report should come out the
// same on each run. The root must be a directory that can be opened, or the iterator throws
// filesystem_error. A directory whose name ends in .review.json is not collected.
std::vector<fs::path> review_documents(const fs::path& root) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name.ends_with(".review.json")) found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The first parent link that is no row's child.
std::string root_link(const review::ReviewDocument& doc) {
  // All children are gathered first, since a parent may appear as a child only in a later row.
  // With rows b to c and then a to b, the children are {c, b}, so b is passed over and a is
  // returned.
  std::set<std::string> children;
  for (const auto& row : doc.joints) children.insert(row.child);
  for (const auto& row : doc.joints) {
    if (children.count(row.parent) == 0) return row.parent;
  }
  // Reached when there are no rows, which gives an empty name, or when every parent is also a
  // child, as in a loop, where the first row's parent is used.
  return doc.joints.empty() ? std::string() : doc.joints.front().parent;
}

// Whether a lidar on the root link splices into the URDF beside the document
// as well-formed XML holding one more gazebo element.
std::string lidar_check(const fs::path& document, const review::ReviewDocument& doc) {
  std::string stem = document.filename().string();
  // The suffix has 12 characters, so "cart.review.json" (16) is cut to "cart". path::stem would
  // drop only ".json". The subtraction cannot wrap, because review_documents collects only names
  // with this suffix.
  stem.resize(stem.size() - std::string(".review.json").size());
  const fs::path urdf = document.parent_path() / (stem + ".urdf");
  if (!fs::is_regular_file(urdf)) return "no URDF";
  const std::string text = util::read_text_file(urdf);
  const std::string mounted = tools::inject_sensor_blocks_into_urdf(text, {tools::make_sensor(root_link(doc), "lidar")});
  const auto count = [](const std::string& t) {
    int n = 0;
    xml::walk(xml::parse(t), [&](const xml::Element& e) {
      n += e.tag == "gazebo";
      return true;
    });
    return n;
  };
  // The texts are parsed inside count, so a parse error in either one becomes this document's
  // result instead of ending the run. Comparing with the count before the splice allows for gazebo
  // elements already present: a URDF with 2 must come out with 3.
  try {
    return count(mounted) == count(text) + 1 ? "ok" : "not spliced";
  } catch (const std::exception& e) {
    return std::string("malformed: ") + e.what();
  }
}

}  // namespace

int review_tools_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err) {
  constexpr const char* kUsage = "usage: vantorel-review-tools FOLDER\n";
  if (argv.size() == 1 && (argv[0] == "-h" || argv[0] == "--help")) {
    out << kUsage
        << "\nWhat a reviewer would be handed for every review document below FOLDER: the queue, the accept-all "
           "set, the wizard's steps, the suggested template and what each bulk operator would change. Nothing is "
           "saved.\n";
    return 0;
  }
  // Anything that starts with a dash is taken for an unknown option, so a folder with such a name
  // has to be given as "./-name".
  if (argv.size() != 1 || argv[0].starts_with("-")) {
    err << kUsage;
    return 2;
  }
  int failures = 0, documents = 0, rows_total = 0, steps_total = 0, accepted_total = 0;
  for (const fs::path& path : review_documents(argv[0])) {
    const review::ReviewDocument doc = review::load(path);
    ++documents;
    const auto ranked = tools::rank_queue(doc);
    const auto accept = tools::auto_accept_children(doc);
    const auto plan = tools::build_wizard(doc);
    const auto suggested = tools::suggest_template(review::corrected_joints(doc));
    auto copy = doc;
    const int fasteners = tools::merge_fasteners(copy);
    // Starting again from doc keeps the figures independent. Without the reset,
    // set_wheels_continuous would count on a document whose fasteners were already merged.
    copy = doc;
    const int wheels = tools::set_wheels_continuous(copy);
    copy = doc;
    const int coaxial = tools::collapse_coaxial_duplicates(copy);
    const auto groups = tools::instance_groups(doc);
    copy = doc;
    // Only the first member of the first group is tried as the source, so the figure does not
    // cover the other groups. The empty test must come first, as front() on an empty container is
    // undefined.
    const int propagated = groups.empty() ? 0 : tools::propagate_to_instances(copy, groups.front().second.front());
    const std::string lidar = lidar_check(path, doc);
    // Any answer other than "ok" counts as a failure, including "no URDF", so one document without
    // a URDF beside it makes the command return 1.
    failures += lidar != "ok";
    rows_total += static_cast<int>(ranked.size());
    steps_total += static_cast<int>(plan.steps.size());
    accepted_total += static_cast<int>(accept.size());
    out << doc.robot_name << ": rows " << ranked.size() << ", top priority "
        << (ranked.empty() ? 0.0 : ranked.front().priority) << ", accept-all " << accept.size() << ", wizard steps "
        << plan.steps.size() << ", template " << suggested.value_or("none") << ", fasteners " << fasteners
        << ", wheels " << wheels << ", coaxial " << coaxial << ", instance groups " << groups.size()
        << " (propagation " << propagated << "), lidar " << lidar << "\n";
  }
  out << "total: " << documents << " document(s), " << rows_total << " row(s), " << accepted_total
      << " in accept-all, " << steps_total << " wizard step(s), " << failures << " lidar failure(s)\n";
  return failures == 0 ? 0 : 1;
}

}  // namespace vantorel::cli
