#include "vantorel/search/hypothesis.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <unordered_map>

#include "vantorel/assemble/build_robot.h"
#include "vantorel/assemble/visual_meshes.h"
#include "vantorel/util/files.h"
#include "vantorel/validate/simulate.h"

namespace vantorel::search {
namespace {

namespace fs = std::filesystem;
using models::AssemblyPart;
using models::JointKind;
using models::JointPrediction;

// A fresh directory only this user can enter (mkdtemp makes it 0700),
// removed with everything in it when the object goes.
class PrivateDir {
 public:
  explicit PrivateDir(const fs::path& root) {
    std::string pattern = (root / "vantorel-hyp-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw fs::filesystem_error("cannot make a temporary directory", root,
                                 std::error_code(errno, std::generic_category()));
    }
    path_ = pattern;
  }
  ~PrivateDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The description names a part's collision files relative to itself
// ("meshes/[<robot>/]<file name>", assemble::rel); each is copied there in
// the private folder so the screen finds it (a missing one is left for the
// screen to report).
void bring_collision_files(const std::vector<AssemblyPart>& parts, const fs::path& dir) {
  for (const AssemblyPart& part : parts) {
    for (const fs::path& file : part.mesh.collision_paths) {
      std::error_code ec;
      if (!fs::is_regular_file(file, ec)) continue;
      const fs::path copy = dir / assemble::rel(file);
      fs::create_directories(copy.parent_path());
      fs::copy_file(file, copy, fs::copy_options::skip_existing);
    }
  }
}

// The robot builder's neighbours for many builds of one copy of the parts:
// each part's mass properties are computed at its first build only.
class MassMemo {
 public:
  MassMemo(const std::vector<AssemblyPart>& parts, const assemble::Services& base)
      : masses_(parts.size()), services_(base) {
    for (std::size_t i = 0; i < parts.size(); ++i) index_.emplace(&parts[i].mesh, i);
    services_.mass_properties = [this, compute = base.mass_properties](const models::PartMesh& mesh) {
      const auto found = index_.find(&mesh);
      if (found == index_.end()) return compute(mesh);
      std::optional<assemble::LinkMass>& known = masses_[found->second];
      if (!known) known = compute(mesh);
      return *known;
    };
  }
  MassMemo(const MassMemo&) = delete;
  MassMemo& operator=(const MassMemo&) = delete;
  const assemble::Services& services() const { return services_; }

 private:
  std::unordered_map<const models::PartMesh*, std::size_t> index_;
  std::vector<std::optional<assemble::LinkMass>> masses_;
  assemble::Services services_;
};

// Steps 3 to 8 of the physics term on parts the caller lets the builder
// change: a private folder, the robot built and written there, screened,
// the folder removed on every path.
std::optional<double> screen_hypothesis(std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints,
                                        const PlausibilityServices& services, const assemble::Services& assembly) {
  try {
    const PrivateDir dir(services.temp_root ? *services.temp_root : fs::temp_directory_path());
    bring_collision_files(parts, dir.path());
    const fs::path urdf = dir.path() / "hyp.urdf";
    util::write_text_file(urdf, services.build_urdf(parts, joints, dir.path() / "meshes", assembly));
    const validate::SimReport report = services.screen(urdf);
    if (!report.available || report.results.empty()) return std::nullopt;
    const auto passed =
        std::count_if(report.results.begin(), report.results.end(), [](const auto& r) { return r.passed; });
    return static_cast<double>(passed) / static_cast<double>(report.results.size());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void demote(JointPrediction& j) {
  j.kind = JointKind::FIXED;
  j.axis.reset();
  j.limits.reset();
  j.source = std::string(DEMOTED_SOURCE);
}

}  // namespace

bool is_movable(JointKind kind) {
  return kind == JointKind::REVOLUTE || kind == JointKind::CONTINUOUS || kind == JointKind::PRISMATIC;
}

int n_movable(const std::vector<JointPrediction>& joints) {
  return static_cast<int>(
      std::count_if(joints.begin(), joints.end(), [](const auto& j) { return is_movable(j.kind); }));
}

const PlausibilityServices& default_plausibility_services() {
  static const PlausibilityServices services{
      .engine_available = [] { return validate::simulate_available(); },
      .build_urdf =
          [](std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints, const fs::path& mesh_dir,
             const assemble::Services& assembly) {
            return assemble::build_robot("hyp", parts, joints, mesh_dir, {}, assembly).export_urdf();
          },
      .screen = [](const fs::path& urdf) { return validate::simulate_urdf(urdf); },
      .temp_root = std::nullopt,
  };
  return services;
}

std::optional<double> sim_plausibility(const std::vector<AssemblyPart>& parts,
                                       const std::vector<JointPrediction>& joints,
                                       const PlausibilityServices& services) {
  if (!services.engine_available()) return std::nullopt;
  if (n_movable(joints) == 0) return 1.0;
  // The builder records visual files on the parts it is given: a copy, so
  // the caller's parts never point into the removed folder.
  std::vector<AssemblyPart> copy = parts;
  return screen_hypothesis(copy, joints, services, assemble::default_services());
}

namespace detail {

BaselineKinds baseline_kinds(const std::vector<JointPrediction>& joints) {
  BaselineKinds kinds;
  for (const auto& j : joints) kinds[{j.parent, j.child}] = j.kind;
  return kinds;
}

double confidence_agreement(const std::vector<JointPrediction>& joints, const BaselineKinds& baseline) {
  double sum = 0.0;
  for (const auto& j : joints) {
    const double c = j.confidence;
    sum += j.kind == baseline.at({j.parent, j.child}) ? c : 1.0 - c;
  }
  return sum;
}

}  // namespace detail

HypothesisResult search_best(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints,
                             const SearchOptions& options, const PlausibilityServices& services) {
  const detail::BaselineKinds baseline = detail::baseline_kinds(joints);
  // With the physics term, one copy of the parts serves every build (the
  // builder only records visual paths on it) and their mass properties are
  // computed once.
  std::optional<std::vector<AssemblyPart>> own;
  std::optional<MassMemo> masses;
  if (options.use_sim) {
    own.emplace(parts);
    masses.emplace(*own, assemble::default_services());
  }
  const auto plausibility = [&](const std::vector<JointPrediction>& js) -> std::optional<double> {
    if (!services.engine_available()) return std::nullopt;
    if (n_movable(js) == 0) return 1.0;
    return screen_hypothesis(*own, js, services, masses->services());
  };
  const auto evaluate = [&](std::vector<JointPrediction> js) {
    HypothesisResult h{.joints = std::move(js)};
    h.n_movable = n_movable(h.joints);
    h.score = detail::confidence_agreement(h.joints, baseline) - options.dof_penalty * h.n_movable;
    if (options.use_sim) {
      h.sim_pass = plausibility(h.joints);
      if (h.sim_pass) h.score += options.sim_bonus * *h.sim_pass;
    }
    return h;
  };

  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < joints.size(); ++i) {
    if (is_movable(joints[i].kind) && joints[i].confidence < options.uncertain_below) candidates.push_back(i);
  }
  HypothesisResult best = evaluate(joints);
  if (candidates.empty()) return best;
  if (options.beam < 1) {
    throw std::invalid_argument("the beam width must be at least 1, got " + std::to_string(options.beam));
  }

  std::vector<HypothesisResult> beam = {best};
  for (const std::size_t i : candidates) {
    std::vector<HypothesisResult> successors;
    successors.reserve(2 * beam.size());
    for (const HypothesisResult& state : beam) {
      successors.push_back(state);
      std::vector<JointPrediction> copy = state.joints;
      if (!is_movable(copy[i].kind)) continue;
      demote(copy[i]);
      successors.push_back(evaluate(std::move(copy)));
    }
    // Stable: an unchanged state stays ahead of its demoted variant on a tie.
    std::stable_sort(successors.begin(), successors.end(),
                     [](const HypothesisResult& a, const HypothesisResult& b) { return a.score > b.score; });
    successors.resize(std::min(successors.size(), static_cast<std::size_t>(options.beam)));
    beam = std::move(successors);
    if (beam.front().score > best.score) best = beam.front();
  }
  return best;
}

}  // namespace vantorel::search
