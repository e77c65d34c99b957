#pragma once
// The signature by which the retrieval indexes describe one robot: its DOF
// counts, joint-type histogram, distinctive name tokens and robot class,
// here condensed from a plain URDF (its joint list, its link names and the
// repository name), in the shape of the nearest-robot index's rows so that
// one similarity measure compares them.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/models.h"
#include "vantorel/util/json.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::retrieval {

// Name words that say nothing about a robot, dropped from every signature.
inline constexpr std::array<std::string_view, 6> GENERIC = {"base", "dummy", "fixed", "joint", "link", "world"};

// Tokens kept in a signature.
inline constexpr std::size_t kMaxTokens = 24;

struct Signature {
  // {"movable", "revolute", "prismatic", "continuous"} in that order;
  // movable counts revolute, continuous and prismatic joints.
  Json dof;
  // Joint kind value -> count, in the order each kind first occurs.
  Json type_hist;
  // The first kMaxTokens distinct non-generic tokens in ascending byte order.
  std::vector<std::string> tokens;
  // The class of the joint tree, the keyword vote on all the tokens picking
  // among the classes the tree allows (joint_class.h).
  std::string robot_class;
};

// The signature of the URDF whose document element is `root` and whose
// joints are `joints` (only `kind` and `child` read), tokens taken from
// `repo`, the names of `root`'s direct <link> children and the joints'
// child links; the class from the joints' tree over those links. Pure.
Signature signature(const xml::Element& root, const std::vector<models::JointPrediction>& joints,
                    const std::string& repo);

}  // namespace vantorel::retrieval

// The module at large (its place in the map, its rules and what it leans on):
//
// The file-backed retrieval index (`vantorel::retrieval`): the URDF robot signature (`signature`:
// DOF counts, kind histogram, 24 tokens without `GENERIC`, the robot class of the joint tree,
// `joint_class`: the tree's shape allows classes, the classifier's keywords choose among them, as
// in the robot index's rows), the drive type and measured dimensions (`drive_type`: `DRIVE_TYPES`,
// `classify_drive_type`, `has_steering_knuckle`, `dims`), the corpus package map for `$(find pkg)`
// installed once per process by the builder, names outside it left to the ament index
// (`corpus_packages`), and the builder of `urdf_index.json` from the dataset catalogue with its
// command line (`build_file_index`: `index_one`, `build_file_index`, `build_file_index_main`,
// executable `vantorel-build-file-index`; the checkout root `VANTOREL_REPO_ROOT` or the working
// directory; reads kept inside the checkout, meshes inside the row's search roots; the shipped
// index in `data/retrieval/` lists the corpus as `datasets/corpus/`); the candidate query
// (`query`: the asked class and drive in the index's words, a robot that moves answered only by
// one with movable joints, a repository folder that is a link followed while the file stays
// inside it); the describe flow's packages (`materialize`: a candidate copied into one URDF beside
// `meshes/`, a payload composed on a base, `MaterializeError`; `edit`: gripper removal; `sensors`:
// lidars and cameras through the `SensorBuilders` seam) and its agent (`agent`: the build plan,
// keyword edits and the one forced "edit_plan" call over `vlm/messages.h`); may use `util`, `xml`,
// `models`, `corpus`, `joints`, `parts`, `schema`, `dataset`, `export` (mesh suffixes), `vlm`,
// `ros2/schema` and `ros2/model_from_urdf`.
//
// Its place in the module order: the file-backed retrieval index and its builder, over the dataset
// catalogue and xacro seam, the URDF model reader, the tokenizer of `joints` and the robot
// classifier of `schema`.
