#include "vantorel/corpus/build.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "vantorel/corpus/command_line.h"
#include "vantorel/corpus/discovery.h"
#include "vantorel/corpus/urdf_parse.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"

namespace vantorel::corpus {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 3> kHarvestedRoots = {"awesome_robot_descriptions", "ros_description_repos",
                                                             "expanded_xacro"};

std::vector<std::string> segments(const fs::path& p) {
  std::vector<std::string> out;
  for (const fs::path& part : p) out.push_back(part.string());
  // "a/b/" iterates as a, b, "": the trailing empty name is no segment.
  if (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

Json triple(const Triple& t) { return Json::array({t[0], t[1], t[2]}); }

template <typename T>
Json opt(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// The extension of the last "/"-component of a mesh reference, lower-cased,
// without its dot; "" when it has none.
std::string reference_format(const std::string& mesh_file) {
  std::string last;
  std::size_t pos = 0;
  while (pos <= mesh_file.size()) {
    const std::size_t slash = std::min(mesh_file.find('/', pos), mesh_file.size());
    const std::string part = mesh_file.substr(pos, slash - pos);
    if (!part.empty() && part != ".") last = part;
    pos = slash + 1;
  }
  const std::size_t dot = last.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == last.size()) return "";
  return util::ascii_lower(last.substr(dot + 1));
}

}  // namespace

std::optional<fs::path> find_dataset_readme(const fs::path& datasets_root) {
  const fs::path top = datasets_root / "urdf_files_dataset-main";
  std::error_code ec;
  if (fs::is_regular_file(top / "README.md", ec)) return top / "README.md";
  if (!fs::is_directory(top, ec)) return std::nullopt;
  std::vector<fs::path> found;
  for (fs::recursive_directory_iterator it(top, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().filename() == "README.md" && it->is_regular_file(ec)) found.push_back(it->path());
  }
  if (found.empty()) return std::nullopt;
  return *std::min_element(found.begin(), found.end());
}

namespace {

void write_line(std::ofstream& out, const Json& record, const fs::path& path) {
  out << util::json_dumps(record) << '\n';
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

Json summaries(const InsertionMap<std::vector<double>>& by_type) {
  Json out = Json::object();
  for (const auto& [k, v] : by_type.entries) out[k] = summary(v);
  return out;
}

double ratio4(double num, double den) { return util::py_round(num / den, 4); }

std::string percent(const Json& x) { return util::format_fixed(x.get<double>() * 100.0, 1); }
std::string code(const Json& x) { return "`" + util::py_repr(x) + "`"; }

}  // namespace

Json counter_json(const Counter& counter) {
  Json out = Json::object();
  for (const auto& [k, v] : counter.entries) out[k] = v;
  return out;
}

std::vector<std::string> discover_source_dirs(const fs::path& datasets_root) {
  std::vector<std::string> names;
  std::error_code ec;
  if (fs::exists(datasets_root, ec)) {
    std::vector<fs::path> entries;
    for (const fs::directory_entry& e : fs::directory_iterator(datasets_root)) entries.push_back(e.path());
    std::sort(entries.begin(), entries.end());
    for (const fs::path& e : entries) {
      if (fs::is_directory(e, ec)) names.push_back(e.filename().string());
    }
  }
  if (names.empty()) names.assign(SOURCE_DIRS.begin(), SOURCE_DIRS.end());
  return names;
}

std::vector<std::string> table_source_dirs(const fs::path& datasets_root) {
  for (const std::string_view top : SOURCE_DIRS) {
    std::error_code ec;
    if (fs::is_directory(datasets_root / top, ec)) return {SOURCE_DIRS.begin(), SOURCE_DIRS.end()};
  }
  return discover_source_dirs(datasets_root);
}

std::string source_name(const std::string& top, const std::string& rel) {
  return top == "Mini-Arm-main" || top == "Quadruped-main" ? top : subsource(rel);
}

std::string rel_to_dataset(const fs::path& path, const fs::path& datasets_root) {
  const std::vector<std::string> p = segments(path);
  const std::vector<std::string> r = segments(datasets_root);
  if (p.size() >= r.size() && std::equal(r.begin(), r.end(), p.begin())) {
    std::string out;
    for (std::size_t i = r.size(); i < p.size(); ++i) out += (i > r.size() ? "/" : "") + p[i];
    return out.empty() ? "." : out;
  }
  return path.generic_string();
}

std::string subsource(std::string_view rel) {
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (true) {
    const std::size_t slash = rel.find('/', pos);
    parts.push_back(rel.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos));
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  const auto it = std::find(parts.begin(), parts.end(), "urdf_files");
  if (it != parts.end() && it + 1 != parts.end()) return std::string(*(it + 1));
  if (parts.size() >= 2 && std::find(kHarvestedRoots.begin(), kHarvestedRoots.end(), parts[0]) != kHarvestedRoots.end()) {
    return std::string(parts[0]) + "/" + std::string(parts[1]);
  }
  return std::string(parts[0]);
}

Json geom_record(const fs::path& urdf_path, const std::optional<Geometry>& g) {
  if (!g) return nullptr;
  Json rec = Json::object();
  rec["kind"] = g->kind;
  if (g->kind == "mesh") {
    const std::optional<fs::path> resolved = resolve_mesh(urdf_path, g->mesh_file.value_or(""));
    rec["mesh_file"] = opt(g->mesh_file);
    rec["mesh_format"] =
        g->mesh_file && !g->mesh_file->empty() ? Json(reference_format(*g->mesh_file)) : Json(nullptr);
    rec["resolved_path"] = resolved ? Json(resolved->string()) : Json(nullptr);
    rec["scale"] = g->mesh_scale ? triple(*g->mesh_scale) : Json(nullptr);
  } else if (g->size) {
    Json size = Json::array();
    for (const double v : *g->size) size.push_back(v);
    rec["size"] = size;
  }
  return rec;
}

Json link_record(const ParsedRobot& robot, const Link& link, const std::string& source, const fs::path& urdf_path) {
  Json rec = Json::object();
  rec["robot"] = robot.name;
  rec["source"] = source;
  rec["link"] = link.name;
  const auto& in = link.inertial;
  rec["mass"] = in ? opt(in->mass) : Json(nullptr);
  rec["com_xyz"] = in ? triple(in->origin_xyz) : Json(nullptr);
  rec["com_rpy"] = in ? triple(in->origin_rpy) : Json(nullptr);
  Json inertia = nullptr;
  if (in && in->inertia) {
    inertia = Json::array();
    for (const double v : *in->inertia) inertia.push_back(v);
  }
  rec["inertia"] = inertia;
  rec["visual"] = geom_record(urdf_path, link.visual);
  rec["collision"] = geom_record(urdf_path, link.collision);
  return rec;
}

const Link* LinkIndex::find(std::string_view name) const {
  for (const auto& [k, v] : entries) {
    if (k == name) return v;
  }
  return nullptr;
}

LinkIndex index_links(const ParsedRobot& robot) {
  LinkIndex index;
  for (const Link& link : robot.links) {
    auto it = std::find_if(index.entries.begin(), index.entries.end(), [&](const auto& e) { return e.first == link.name; });
    if (it == index.entries.end()) {
      index.entries.emplace_back(link.name, &link);
    } else {
      it->second = &link;
    }
  }
  return index;
}

Json joint_record(const ParsedRobot& robot, const Joint& joint, const std::string& source, const fs::path& urdf_path,
                  const LinkIndex& links, const ReadmeLabels* labels) {
  const Link* parent = links.find(joint.parent);
  const Link* child = links.find(joint.child);
  Json rec = Json::object();
  rec["robot"] = robot.name;
  rec["source"] = source;
  rec["robot_type"] = labels != nullptr ? Json(labels->type) : Json(nullptr);
  rec["manufacturer"] = labels != nullptr ? Json(labels->manufacturer) : Json(nullptr);
  rec["joint"] = joint.name;
  rec["type"] = joint.type;
  rec["parent"] = joint.parent;
  rec["child"] = joint.child;
  rec["origin_xyz"] = triple(joint.origin_xyz);
  rec["origin_rpy"] = triple(joint.origin_rpy);
  rec["axis"] = joint.axis ? triple(*joint.axis) : Json(nullptr);
  rec["axis_canonical"] = opt(joint.axis_canonical);
  rec["axis_deviation_deg"] = opt(joint.axis_deviation_deg);
  rec["limit"] = joint.limit ? to_json(*joint.limit) : Json(nullptr);
  rec["dynamics"] = joint.dynamics ? to_json(*joint.dynamics) : Json(nullptr);
  rec["mimic"] = joint.mimic ? to_json(*joint.mimic) : Json(nullptr);
  rec["parent_geometry"] = parent != nullptr ? geom_record(urdf_path, parent->visual) : Json(nullptr);
  rec["child_geometry"] = child != nullptr ? geom_record(urdf_path, child->visual) : Json(nullptr);
  rec["child_mass"] = child != nullptr && child->inertial ? opt(child->inertial->mass) : Json(nullptr);
  return rec;
}

const ReadmeLabels* lookup_labels(const std::vector<std::pair<std::string, ReadmeLabels>>& label_map,
                                  std::string_view rel) {
  for (const auto& [href, labels] : label_map) {
    if (href.empty() || href.size() > rel.size() || rel.substr(rel.size() - href.size()) != href) continue;
    // "arm.urdf" must not label "xarm.urdf": the match starts a component.
    if (href.size() == rel.size() || href.front() == '/' || rel[rel.size() - href.size() - 1] == '/') return &labels;
  }
  return nullptr;
}

namespace {

// The mesh references of the robot's links that resolve_mesh does not find,
// each once, in link order.
std::vector<std::string> unresolved_meshes(const ParsedRobot& robot, const fs::path& urdf_path) {
  std::vector<std::string> missing;
  for (const Link& link : robot.links) {
    for (const std::optional<Geometry>* g : {&link.visual, &link.collision}) {
      if (!*g || (*g)->kind != "mesh" || resolve_mesh(urdf_path, (*g)->mesh_file)) continue;
      const std::string reference = (*g)->mesh_file.value_or("");
      if (std::find(missing.begin(), missing.end(), reference) == missing.end()) missing.push_back(reference);
    }
  }
  return missing;
}

}  // namespace

CorpusStats build_dataset(const fs::path& datasets_root, const fs::path& out_dir,
                          std::vector<std::pair<std::string, std::string>>* unparsed,
                          std::vector<std::pair<std::string, std::vector<std::string>>>* unresolved) {
  fs::create_directories(out_dir);
  std::vector<std::pair<std::string, ReadmeLabels>> label_map;
  if (const auto readme = find_dataset_readme(datasets_root)) {
    label_map = parse_readme_metadata(*readme);
  }
  CorpusStats stats;
  const std::array<fs::path, 3> names = {out_dir / "robots.jsonl", out_dir / "joints.jsonl", out_dir / "links.jsonl"};
  std::array<std::ofstream, 3> tables;
  for (std::size_t i = 0; i < 3; ++i) {
    tables[i].open(names[i], std::ios::binary | std::ios::trunc);
    if (!tables[i]) throw std::runtime_error("cannot open " + names[i].string() + " for writing");
  }
  auto& [robots_out, joints_out, links_out] = tables;
  for (const std::string& top : table_source_dirs(datasets_root)) {
    const fs::path top_dir = datasets_root / top;
    std::error_code ec;
    if (!fs::is_directory(top_dir, ec)) continue;
    for (const fs::path& urdf_path : find_urdf_files(top_dir)) {
      stats.n_files += 1;
      const std::string rel = rel_to_dataset(urdf_path, datasets_root);
      const std::string source = source_name(top, rel);
      const ParsedRobot robot = parse_urdf_file(urdf_path);
      accumulate(stats, robot, source, urdf_path);
      if (!robot.ok()) {
        if (unparsed != nullptr) unparsed->emplace_back(rel, robot.error->empty() ? "unknown error" : *robot.error);
        continue;
      }
      if (unresolved != nullptr) {
        if (auto missing = unresolved_meshes(robot, urdf_path); !missing.empty()) {
          unresolved->emplace_back(rel, std::move(missing));
        }
      }
      const ReadmeLabels* labels = lookup_labels(label_map, rel);
      const LinkIndex links = index_links(robot);
      long dof = 0;
      Counter hist;
      for (const Joint& j : robot.joints) {
        dof += j.type == "revolute" || j.type == "continuous" || j.type == "prismatic" ? 1 : 0;
        hist[j.type] += 1;
      }
      Json rec = Json::object();
      rec["robot"] = robot.name;
      rec["source"] = source;
      rec["path"] = rel;
      rec["n_links"] = robot.links.size();
      rec["n_joints"] = robot.joints.size();
      rec["dof"] = dof;
      rec["joint_type_hist"] = counter_json(hist);
      Json label_json = Json::object();
      if (labels != nullptr) {
        label_json["robot_name"] = labels->robot_name;
        label_json["variant"] = labels->variant;
        label_json["type"] = labels->type;
        label_json["manufacturer"] = labels->manufacturer;
      }
      rec["labels"] = label_json;
      write_line(robots_out, rec, names[0]);
      for (const Link& link : robot.links) write_line(links_out, link_record(robot, link, source, urdf_path), names[2]);
      for (const Joint& joint : robot.joints) {
        write_line(joints_out, joint_record(robot, joint, source, urdf_path, links, labels), names[1]);
      }
    }
  }
  for (std::size_t i = 0; i < 3; ++i) {
    tables[i].close();
    if (!tables[i]) throw std::runtime_error("cannot write " + names[i].string());
  }
  const Json r = report(stats);
  util::write_text_file(out_dir / "analysis_report.json", util::json_dumps(r, {.indent = 2}));
  util::write_text_file(out_dir / "analysis_report.md", report_md(r));
  return stats;
}

Json summary(const std::vector<double>& xs) {
  if (xs.empty()) return nullptr;
  std::vector<double> v = xs;
  std::sort(v.begin(), v.end(), [](double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); });
  const std::size_t n = v.size();
  const double median = n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
  double sum = 0.0;
  for (const double x : v) sum += x;
  Json out = Json::object();
  out["n"] = n;
  out["min"] = util::py_round(v.front(), 4);
  out["median"] = util::py_round(median, 4);
  out["max"] = util::py_round(v.back(), 4);
  out["mean"] = util::py_round(sum / static_cast<double>(n), 4);
  return out;
}

Json report(const CorpusStats& s) {
  const double a = s.articulated_total == 0 ? 1.0 : static_cast<double>(s.articulated_total);
  long aligned = 0;
  for (const auto& [label, count] : s.axis_canonical.entries) {
    if (label != "other" && label != "zero") aligned += count;
  }
  Json axis_by_type = Json::object();
  for (const auto& [type, counter] : s.axis_by_type.entries) axis_by_type[type] = counter_json(counter);
  std::vector<double> dof(s.dof_per_robot.begin(), s.dof_per_robot.end());
  Json r = Json::object();
  r["files_found"] = s.n_files;
  r["robots_parsed"] = s.n_parsed;
  r["parse_errors"] = counter_json(s.parse_errors);
  r["sources"] = counter_json(s.source_counts);
  r["joint_types"] = counter_json(s.joint_types);
  r["articulated_joints"] = s.articulated_total;
  r["axis_canonical_distribution"] = counter_json(s.axis_canonical);
  r["axis_principal_aligned_frac"] = ratio4(static_cast<double>(aligned), a);
  r["axis_by_joint_type"] = axis_by_type;
  r["nonzero_origin_rpy_frac"] = ratio4(static_cast<double>(s.nonzero_origin_rpy), a);
  r["limit_span_rad_by_type"] = summaries(s.limit_span_by_type);
  r["effort_by_type"] = summaries(s.effort_by_type);
  r["velocity_by_type"] = summaries(s.velocity_by_type);
  r["joints_with_dynamics"] = s.has_dynamics;
  r["joints_with_mimic"] = s.has_mimic;
  r["geometry_visual"] = counter_json(s.geom_kinds_visual);
  r["geometry_collision"] = counter_json(s.geom_kinds_collision);
  r["mesh_formats"] = counter_json(s.mesh_formats);
  r["mesh_resolved"] = s.mesh_resolved;
  r["mesh_total"] = s.mesh_total;
  r["mesh_resolved_frac"] =
      ratio4(static_cast<double>(s.mesh_resolved), s.mesh_total == 0 ? 1.0 : static_cast<double>(s.mesh_total));
  r["links_total"] = s.links_total;
  r["links_with_inertial"] = s.links_with_inertial;
  r["links_with_full_inertia"] = s.links_with_full_inertia;
  r["links_full_inertia_frac"] = ratio4(static_cast<double>(s.links_with_full_inertia),
                                        s.links_with_inertial == 0 ? 1.0 : static_cast<double>(s.links_with_inertial));
  r["dof_per_robot"] = summary(dof);
  return r;
}

std::string report_md(const Json& r) {
  const auto n = [&](const char* key) { return std::to_string(r.at(key).get<long>()); };
  std::string md;
  const auto line = [&](const std::string& text) { md += text + "\n"; };
  line("# CAD->URDF Corpus Analysis");
  line("");
  line("- URDF files found: **" + n("files_found") + "**, parsed OK: **" + n("robots_parsed") + "**");
  line("- Parse errors: " + code(r.at("parse_errors")));
  line("- Sources: " + code(r.at("sources")));
  line("");
  line("## Joints");
  line("- Joint types: " + code(r.at("joint_types")));
  line("- Articulated joints: **" + n("articulated_joints") + "**");
  line("- Axis canonical distribution: " + code(r.at("axis_canonical_distribution")));
  line("- **Axis aligned to a principal axis: " + percent(r.at("axis_principal_aligned_frac")) + "%**");
  line("- Axis by joint type: " + code(r.at("axis_by_joint_type")));
  line("- Joints with non-zero origin rpy: " + percent(r.at("nonzero_origin_rpy_frac")) + "%");
  line("- Limit span (rad) by type: " + code(r.at("limit_span_rad_by_type")));
  line("- Effort by type: " + code(r.at("effort_by_type")));
  line("- Joints with dynamics: " + n("joints_with_dynamics") + ", mimic: " + n("joints_with_mimic"));
  line("");
  line("## Geometry & inertia");
  line("- Visual geometry kinds: " + code(r.at("geometry_visual")));
  line("- Collision geometry kinds: " + code(r.at("geometry_collision")));
  line("- Mesh formats: " + code(r.at("mesh_formats")));
  line("- Meshes resolved on disk: " + n("mesh_resolved") + "/" + n("mesh_total") + " (" +
       percent(r.at("mesh_resolved_frac")) + "%)");
  line("- Links with inertial: " + n("links_with_inertial") + "/" + n("links_total"));
  line("- **Links with full (CAD-computed) inertia: " + percent(r.at("links_full_inertia_frac")) + "%**");
  line("- DOF per robot: " + code(r.at("dof_per_robot")));
  return md;
}

int corpus_main(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
  int status = 0;
  const auto opts = parse_options(
      "vantorel-corpus", "Build CAD->URDF training dataset from URDF datasets.",
      {{.name = "--datasets", .help = "Root containing the dataset source folders.", .required = true, .folder = true},
       {.name = "--out", .help = "Output directory (default out/corpus).", .default_value = "out/corpus"}},
      argv, out, err, status);
  if (!opts) return status;
  std::vector<std::pair<std::string, std::string>> unparsed;
  std::vector<std::pair<std::string, std::vector<std::string>>> unresolved;
  const CorpusStats stats = build_dataset(opts->value("--datasets"), opts->value("--out"), &unparsed, &unresolved);
  // The empty dataset is written, but nothing was read into it: no [OK].
  out << (stats.n_parsed > 0 ? "[OK] " : "") << "Parsed " << stats.n_parsed << "/" << stats.n_files << " URDFs"
      << (stats.n_parsed > 0 ? "" : ": the dataset is empty") << ". Wrote dataset + report to " << opts->value("--out")
      << "\n";
  out << "     joint types: " << util::py_repr(counter_json(stats.joint_types)) << "\n";
  out << "     parse errors: " << util::py_repr(counter_json(stats.parse_errors)) << "\n" << std::flush;
  // The counter above is by error text; which file to mend is said here.
  for (const auto& [rel, error] : unparsed) err << "     skipped " << rel << ": not parsed: " << error << "\n";
  // The report counts the meshes not found on disk; which to look for is
  // said here.
  for (const auto& [rel, missing] : unresolved) err << "     " << rel << ": " << missing_meshes_text(missing) << "\n";
  err << std::flush;
  return 0;
}

}  // namespace vantorel::corpus
