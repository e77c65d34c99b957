/*
 * Turns the origins of masses, joint limits, velocities and efforts into report lines, and
 * recognises such lines again. Density sources are noted by part name while densities are being
 * set; the report then combines that map with the parts, the joints and the URDF on disk, so it
 * has to run after the description is written. Parts or joints of one origin share a line with a
 * count and a short list of names. The recogniser works from its own table of wordings, so a text
 * changed in the writers has to change there as well.
 */
#include "vantorel/finish/assumptions.h"

#include "vantorel/finish/written_urdf.h"
#include "vantorel/inertia/mass_properties.h"
#include "vantorel/joint_dynamics/gravity_holding.h"
#include "vantorel/util/pyformat.h"

namespace vantorel::finish {

namespace {

using models::JointKind;

// Names of a group, the first few of a long one.
std::string listed(const std::vector<std::string>& names) {
  constexpr std::size_t kShown = 8;
  std::string out;
  // Stops after eight names; ten names end in ", and 2 more". The count in front of the list still
  // covers them all.
  for (std::size_t i = 0; i < names.size() && i < kShown; ++i) out += (i ? ", " : "") + names[i];
  if (names.size() > kShown) out += ", and " + std::to_string(names.size() - kShown) + " more";
  return out;
}

// The one layout of all report lines. is_assumption_line takes it apart piece by piece, so level,
// topic, count and the closing bracket have to stay where they are.
std::string line(const char* level, const char* topic, std::size_t count, const std::string& what,
                 const std::vector<std::string>& names) {
  return std::string(level) + " " + topic + ": " + std::to_string(count) + " " + what + " (" + listed(names) + ")";
}

// limit_lines stores the value as one digit at the front of a group key, so the values have to
// stay within 0 to 9.
enum class Trust { Sourced, Estimate, Placeholder };

const char* trust_tail(Trust trust) {
  switch (trust) {
    case Trust::Sourced: return "";
    case Trust::Estimate: return ", an estimate that needs review";
    case Trust::Placeholder: return ", a placeholder that needs review";
  }
  return "";
}

// Groups in first-seen order, so the lines follow the parts and joints.
class Groups {
 public:
  // Searches the keys one by one and appends to the first equal one. A name added twice is listed
  // and counted twice.
  void add(const std::string& key, const std::string& name) {
    for (auto& [k, names] : groups_) {
      if (k == key) {
        names.push_back(name);
        return;
      }
    }
    groups_.push_back({key, {name}});
  }
  const std::vector<std::pair<std::string, std::vector<std::string>>>& all() const { return groups_; }

 private:
  // A vector of pairs, since a std::map would sort the groups by key and lose the order in which
  // they came.
  std::vector<std::pair<std::string, std::vector<std::string>>> groups_;
};

// A link merged from several solids carries the sum of their masses
// (joints/link_merge), so where its mass came from is where theirs did: a
// solid the input gave neither a mass nor a density weighed as the default
// material.
std::string merged_source(const models::PartMesh& mesh, const DensitySources& sources) {
  // One member without a known source settles it as "default"; "merged mass" needs "mass" for
  // every member. With plate_a from "mass" and plate_b from "material" the result is "derived". An
  // empty member list would pass as "merged mass", so the caller checks for that first.
  bool all_given = true;
  for (const std::string& name : mesh.merged_from) {
    const auto it = sources.find(name);
    if (it == sources.end()) return "default";
    all_given = all_given && it->second == "mass";
  }
  return all_given ? "merged mass" : "derived";
}

std::string density_source(const models::PartMesh& mesh, const DensitySources& sources) {
  // Has to come before the plain mass test: a merged link carries a mass as well, and would
  // otherwise be reported as if the input had given it directly.
  if (mesh.mass && !mesh.merged_from.empty() && !mesh.density) return merged_source(mesh, sources);
  if (mesh.mass) return "mass";
  if (!mesh.density) return "default";
  // The part's own name goes first, then its members, of which the first one with a known source
  // decides. A density that nobody recorded counts as "derived".
  if (const auto it = sources.find(mesh.name); it != sources.end()) return it->second;
  for (const std::string& name : mesh.merged_from) {
    if (const auto it = sources.find(name); it != sources.end()) return it->second;
  }
  return "derived";
}

// Groups the parts by density_source and words each group. A key without a branch of its own ends
// in the last one, the aluminium warning, so a new source name needs a branch here and a form in
// line_forms.
void mass_lines(const std::vector<models::AssemblyPart>& parts, const DensitySources& sources,
                const std::string& material, std::vector<std::string>& out) {
  Groups groups;
  for (const auto& part : parts) groups.add(density_source(part.mesh, sources), part.mesh.name);
  for (const auto& [key, names] : groups.all()) {
    const std::size_t n = names.size();
    if (key == "mass") {
      out.push_back(line("[INFO]", "masses", n, "part(s) carry the mass the input gave them", names));
    } else if (key == "merged mass") {
      out.push_back(line("[INFO]", "masses", n, "part(s) carry the sum of the masses the input gave the solids merged into them", names));
    } else if (key == "input") {
      out.push_back(line("[INFO]", "masses", n, "part(s) from the densities in the input file", names));
    } else if (key == "catalogue") {
      out.push_back(line("[INFO]", "masses", n,
                         "part(s) from the density the catalogue gives their names, taken as solid", names));
    } else if (key == "material") {
      out.push_back(line("[INFO]", "masses", n, "part(s) from --material " + material + ", taken as solid", names));
    } else if (key == "derived") {
      out.push_back(line("[INFO]", "masses", n, "part(s) from the densities of the solids merged into them", names));
    } else {
      // The density is formatted from the same constant in line_forms, so both texts follow when
      // it changes.
      out.push_back(line("[WARNING]", "masses", n,
                         "part(s) assume solid aluminium (" + util::format_general(inertia::DEFAULT_DENSITY) +
                             " kg/m^3; give --material or densities in the input), a placeholder that can be "
                             "several times the real mass and needs review",
                         names));
    }
  }
}

// The words for a limits provenance and how far they can be trusted.
std::pair<std::string, Trust> limits_origin(const models::JointPrediction& joint) {
  // Without limits the recorded source doesn't matter: the joint gets the default range whatever
  // the source says.
  if (!joint.limits) {
    return {"have no known range and carry the default (+-3.14159 rad, 0 to 0.1 m for sliders)", Trust::Placeholder};
  }
  const std::string source = joint.limits_source.value_or(joint.source);
  // rfind from position 0 can match only at the start, so this is a prefix test. The first prefix
  // that fits decides: "corpus:motion(class)+sim:self-collision-clamped" stays a placeholder
  // although a sweep is named later in it.
  const auto starts = [&](const char* head) { return source.rfind(head, 0) == 0; };
  if (starts("corpus:motion")) {
    return {"carry ranges typical of similar robots (the corpus motion prior)", Trust::Placeholder};
  }
  if (starts("library")) return {"take their range from the standard-part catalogue", Trust::Sourced};
  if (starts("sim:self-collision-sweep")) return {"take their range from a self-collision sweep", Trust::Sourced};
  if (starts("human")) return {"take their range from a person's review", Trust::Sourced};
  if (starts("sw:mate-") || starts("onshape:mate-") || starts("solidworks:mate-")) {
    return {"take their range from the CAD mates", Trust::Sourced};
  }
  if (starts("multipose")) return {"take their range from two poses of the assembly", Trust::Sourced};
  // Measured on the physical unit, which the review takes as real travel too.
  if (starts("calibration:")) return {"take their range from the unit's calibration", Trust::Sourced};
  // The full source is part of the words and so of the group key: "brep:walls" and "brep:cylinder"
  // give two separate lines.
  if (starts("brep:")) return {"take their range from the parts' B-Rep faces (" + source + ")", Trust::Estimate};
  // A source that no prefix above knows is treated as an estimate, so it is flagged for review
  // rather than passed as sourced.
  return {"take their range from " + source, Trust::Estimate};
}

void limit_lines(const std::vector<models::JointPrediction>& joints, std::vector<std::string>& out) {
  Groups groups;
  for (const auto& joint : joints) {
    // Other kinds, such as continuous joints, get no note about a range.
    if (joint.kind != JointKind::REVOLUTE && joint.kind != JointKind::PRISMATIC) continue;
    const auto [words, trust] = limits_origin(joint);
    // Puts the trust digit before the words, as in "1take their range from geometric" for an
    // estimate. The loop below reads the digit back for the level and the tail, and drops it with
    // substr(1).
    groups.add(std::to_string(static_cast<int>(trust)) + words, joint.child);
  }
  for (const auto& [key, names] : groups.all()) {
    const auto trust = static_cast<Trust>(key[0] - '0');
    out.push_back(line(trust == Trust::Sourced ? "[INFO]" : "[WARNING]", "limits", names.size(),
                       "joint(s) " + key.substr(1) + trust_tail(trust), names));
  }
}

// Velocities and efforts as the description on disk carries them.
void dynamics_lines(const std::filesystem::path& urdf_path, std::vector<std::string>& out) {
  const auto robot = read_written_urdf(urdf_path);
  // A description that can't be read gives no velocity or effort lines, while the mass and limit
  // lines before it remain.
  if (!robot->ok()) return;
  std::vector<std::string> slow, held, fallback;
  for (const auto& joint : robot->joints) {
    if (!joint.limit || (joint.type != "revolute" && joint.type != "prismatic" && joint.type != "continuous")) continue;
    // Compared exactly, so any joint written with this very value is listed, wherever the value
    // came from. The list is independent of the effort lists: a slow revolute joint shows up in
    // both "velocities" and "efforts".
    if (joint.limit->velocity == joint_dynamics::kCreatedVelocity) slow.push_back(joint.child);
    if (joint.type == "continuous") {
      // A continuous joint is noted only when it carries the fallback effort; revolute and
      // prismatic joints with a limit are noted whatever their effort is.
      if (joint.limit->effort == joint_dynamics::kFallbackEffort) fallback.push_back(joint.child);
    } else {
      held.push_back(joint.child);
    }
  }
  if (!slow.empty()) {
    out.push_back(line("[WARNING]", "velocities", slow.size(),
                       "joint(s) carry the velocity limit 1 (rad/s, m/s for sliders), a placeholder that needs review",
                       slow));
  }
  if (!held.empty()) {
    out.push_back(line("[WARNING]", "efforts", held.size(),
                       "joint(s) carry effort limits sized to hold the masses above against gravity (3x the static "
                       "load, at least 10 N m or N), an estimate that needs review",
                       held));
  }
  if (!fallback.empty()) {
    out.push_back(line("[WARNING]", "efforts", fallback.size(),
                       "continuous joint(s) carry the default effort limit 10, a placeholder that needs review",
                       fallback));
  }
}

}  // namespace

void note_density_sources(const std::vector<models::AssemblyPart>& parts, const std::string& source,
                          DensitySources& sources) {
  for (const auto& part : parts) {
    // The first entry for a name stays. Called with "input" after loading and with "catalogue"
    // after a lookup, the second call records only parts that had neither density nor mass before.
    if ((part.mesh.density || part.mesh.mass) && !sources.contains(part.mesh.name)) {
      // A part with a mass but no density is recorded as "mass", whatever source the caller names.
      sources.emplace(part.mesh.name, part.mesh.mass && !part.mesh.density ? "mass" : source);
    }
  }
}

std::vector<std::string> assumption_lines(const std::vector<models::AssemblyPart>& parts,
                                          const std::vector<models::JointPrediction>& joints,
                                          const DensitySources& sources, const std::string& material,
                                          const std::filesystem::path& urdf_path) {
  // The order of these calls is the order of the report. Each one appends only the lines it has
  // something to say for, so the result can be empty.
  std::vector<std::string> out;
  mass_lines(parts, sources, material, out);
  limit_lines(joints, out);
  dynamics_lines(urdf_path, out);
  return out;
}

namespace {

// One line form of assumption_lines: "<level> <topic>: <count> <what>
// (<names>)", where <what> is `head` exactly or, when `open`, `head`, any
// text (a material, a limits source) and then `tail`.
struct LineForm {
  std::string_view level;
  std::string_view topic;
  // Owned text, unlike the views around it, because the aluminium form is put together at run
  // time.
  std::string head;
  std::string_view tail = {};
  bool open = false;
};

// Built once, on the first call. Each entry repeats a wording of the writers above, with the trust
// tail already attached; a line whose wording differs from its entry is no longer recognised.
// B-Rep ranges have no entry of their own and fall under the open limits form.
const std::vector<LineForm>& line_forms() {
  static const std::vector<LineForm> forms = {
      {"[INFO]", "masses", "part(s) carry the mass the input gave them"},
      {"[INFO]", "masses", "part(s) carry the sum of the masses the input gave the solids merged into them"},
      {"[INFO]", "masses", "part(s) from the densities in the input file"},
      {"[INFO]", "masses", "part(s) from the density the catalogue gives their names, taken as solid"},
      {"[INFO]", "masses", "part(s) from --material ", ", taken as solid", true},
      {"[INFO]", "masses", "part(s) from the densities of the solids merged into them"},
      {"[WARNING]", "masses",
       "part(s) assume solid aluminium (" + util::format_general(inertia::DEFAULT_DENSITY) +
           " kg/m^3; give --material or densities in the input), a placeholder that can be several times the real "
           "mass and needs review"},
      {"[WARNING]", "limits",
       "joint(s) have no known range and carry the default (+-3.14159 rad, 0 to 0.1 m for sliders), a placeholder "
       "that needs review"},
      {"[WARNING]", "limits",
       "joint(s) carry ranges typical of similar robots (the corpus motion prior), a placeholder that needs review"},
      {"[INFO]", "limits", "joint(s) take their range from the standard-part catalogue"},
      {"[INFO]", "limits", "joint(s) take their range from a self-collision sweep"},
      {"[INFO]", "limits", "joint(s) take their range from a person's review"},
      {"[INFO]", "limits", "joint(s) take their range from the CAD mates"},
      {"[INFO]", "limits", "joint(s) take their range from two poses of the assembly"},
      {"[INFO]", "limits", "joint(s) take their range from the unit's calibration"},
      {"[WARNING]", "limits", "joint(s) take their range from ", ", an estimate that needs review", true},
      {"[WARNING]", "velocities",
       "joint(s) carry the velocity limit 1 (rad/s, m/s for sliders), a placeholder that needs review"},
      {"[WARNING]", "efforts",
       "joint(s) carry effort limits sized to hold the masses above against gravity (3x the static load, at least "
       "10 N m or N), an estimate that needs review"},
      {"[WARNING]", "efforts", "continuous joint(s) carry the default effort limit 10, a placeholder that needs review"},
  };
  return forms;
}

// Takes `head` off the front of `text`.
bool take(std::string_view& text, std::string_view head) {
  // On a mismatch the view is left untouched; on a match only its start moves, and no text is
  // copied.
  if (!text.starts_with(head)) return false;
  text.remove_prefix(head.size());
  return true;
}

// Whether `what_and_names` is "<what> (<names>)" with <what> of `form`.
bool matches_what(const LineForm& form, std::string_view what_and_names) {
  if (!take(what_and_names, form.head) || !what_and_names.ends_with(')')) return false;
  // A fixed text must be followed directly by the list of names, so "... from the CAD mates"
  // without a list fails, and so does a line that goes on after the last bracket.
  if (!form.open) return what_and_names.starts_with(" (");
  // The open text may hold anything, the tail too; one split that fits is enough.
  const std::string closing = std::string(form.tail) + " (";
  // For "geometric, an estimate that needs review (a)" the head is already gone and the tail with
  // its bracket is found after "geometric". Brackets inside a material or a part name do no harm.
  return what_and_names.find(closing) != std::string_view::npos;
}

}  // namespace

bool is_assumption_line(std::string_view line) {
  for (const LineForm& form : line_forms()) {
    // A fresh view for each form, because take may already have removed the level or topic before
    // a later piece fails.
    std::string_view rest = line;
    if (!take(rest, form.level) || !take(rest, " ") || !take(rest, form.topic) || !take(rest, ": ")) continue;
    // The count needs at least one digit and a space after it: "x joint(s)" stops at 0, and a line
    // ending in digits gives npos. A failure only moves on to the next form, since several share a
    // level and topic.
    const std::size_t digits = rest.find_first_not_of("0123456789");
    if (digits == 0 || digits == std::string_view::npos || rest[digits] != ' ') continue;
    if (matches_what(form, rest.substr(digits + 1))) return true;
  }
  return false;
}

}  // namespace vantorel::finish
