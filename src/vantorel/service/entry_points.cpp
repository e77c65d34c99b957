/*
 * Carries conversions and related work across a process boundary as JSON calls. On one side, small
 * builders pack paths and options into a ConversionCall with an entry name, positional arguments
 * and keyword arguments. On the other side, isolated_entries maps those names to functions that
 * unpack the arguments, run the matching door of an EntryPoints table and pack its result.
 * default_entry_points fills that table with the real pipeline. A builder and its entry must agree
 * on the name, the argument positions and the keyword names, so a change to one needs the same
 * change to the other.
 */
#include "vantorel/service/entry_points.h"

#include "vantorel/errors.h"
#include "vantorel/ingest/loader.h"
#include "vantorel/ingest/segment/cut_proposals.h"
#include "vantorel/ingest/segment/segmentation_review.h"
#include "vantorel/ingest/triage.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/pipeline/convert.h"
#include "vantorel/pipeline/declared_doors.h"
#include "vantorel/pipeline/multipose_door.h"
#include "vantorel/pipeline/segmentation_doors.h"
#include "vantorel/validate/simulate.h"

namespace vantorel::service {
namespace {

// Options travel as JSON inside the positional arguments, and options_from reads them back on the
// other side.
Json options_json(const PipelineOptions& options) {
  Json j;
  to_json(j, options);
  return j;
}

PipelineOptions options_from(const Json& j) {
  PipelineOptions options;
  from_json(j, options);
  return options;
}

// The checked access makes a call with too few arguments throw instead of reading past the end.
fs::path path_arg(const Json& args, std::size_t i) { return fs::path(args.at(i).get<std::string>()); }

Json result_json(const ConversionResult& result) {
  Json j;
  to_json(j, result);
  return j;
}

// Hands back the door itself, or throws if the table has none under that member. The result is a
// reference into the table, so the table must live until the call is over; the entries below
// ensure this by holding their own copy.
template <typename Member>
const Member& require(const Member& member, const char* entry) {
  if (!member) throw errors::NotAvailableError(std::string(entry) + " is not available in this build");
  return member;
}

// An absent key and a null both mean "not given", which lets paint_call send null for labels or
// planes that are not set. A value of the wrong type still throws.
template <typename T>
std::optional<T> optional_arg(const Json& kwargs, const char* key) {
  const auto found = kwargs.find(key);
  if (found == kwargs.end() || found->is_null()) return std::nullopt;
  return found->get<T>();
}

// The proposal of a stored mesh upload: its parts as the loader splits
// them, the monolith verdict of the upload's triage (which reads the file as
// it is, not as the loader split it), and for a monolith the cut planes of
// the file read as one mesh.
Json segmentation_proposal(const fs::path& input, const fs::path& out_dir) {
  // The split parts feed the proposal only. The monolith verdict and the cut planes each read the
  // input again, so the file must still be in place through the whole function.
  const std::vector<models::AssemblyPart> parts = ingest::load_assembly(input);
  Json proposal = ingest::segment::propose_segmentation(parts, out_dir / "segmentation");
  const bool monolith = ingest::triage_path(input).is_monolith();
  proposal["is_monolith"] = monolith;
  // The array is written in every case: it stays empty for an upload that is not a monolith and
  // for a mesh without faces, so a reader can rely on the key.
  Json planes = Json::array();
  if (monolith) {
    const mesh::TriMesh shell = mesh::load_mesh(input);
    if (shell.num_faces() > 0) {
      for (Json& plane : ingest::segment::propose_cut_planes(shell)) planes.push_back(std::move(plane));
    }
  }
  proposal["suggested_cut_planes"] = std::move(planes);
  return proposal;
}

}  // namespace

// Doors that need the stages hold a shared pointer to them, so copying the returned table copies
// pointers and not the stages. The proposal and the simulation take no stages.
EntryPoints default_entry_points(const pipeline::Stages& stages) {
  // One copy, shared by the doors, outlives the caller's table.
  const auto held = std::make_shared<const pipeline::Stages>(stages);
  EntryPoints points;
  points.convert = [held](const fs::path& input, const fs::path& out_dir, const PipelineOptions& options) {
    return pipeline::convert(input, out_dir, options, *held);
  };
  points.convert_monolith_auto = [held](const fs::path& input, const fs::path& out_dir, const PipelineOptions& options,
                                        int max_cuts) {
    return pipeline::convert_monolith_auto(input, out_dir, options, max_cuts, *held);
  };
  // The Onshape credentials and API address come from the environment, read
  // by the door's client; the caller gives only the document's address.
  points.convert_onshape = [held](const std::string& source, const fs::path& out_dir, const PipelineOptions& options) {
    return pipeline::convert_onshape(source, out_dir, options, {}, *held);
  };
  points.convert_multipose = [held](const fs::path& a, const fs::path& b, const fs::path& out_dir,
                                    const PipelineOptions& options) {
    return pipeline::convert_multipose(a, b, out_dir, options, *held);
  };
  points.convert_boundary_painted = [held](const fs::path& input, const fs::path& out_dir,
                                           const PipelineOptions& options,
                                           const std::optional<std::vector<std::int64_t>>& labels,
                                           const std::optional<std::vector<Json>>& planes) {
    return pipeline::convert_boundary_painted(input, out_dir, options, labels, planes, *held);
  };
  // The plan is the second parameter of this door, while in the JSON call it travels as a keyword;
  // the entry in isolated_entries puts it back in place.
  points.convert_confirmed_segmentation = [held](const fs::path& input, const Json& plan, const fs::path& out_dir,
                                                 const PipelineOptions& options) {
    return pipeline::convert_confirmed_segmentation(input, plan, out_dir, options, *held);
  };
  points.propose_segmentation = segmentation_proposal;
  points.simulate_urdf = [](const fs::path& urdf) { return validate::simulate_urdf(urdf).to_dict(); };
  points.apply_review = [held](const fs::path& review, const fs::path& out_dir, const PipelineOptions& options,
                               const std::string& source_input, const std::string& robot_name) {
    pipeline::ApplyArgs args;
    args.out_dir = out_dir;
    args.options = options;
    args.source_input = source_input;
    args.robot_name = robot_name;
    return pipeline::apply_review(review, args, *held);
  };
  return points;
}

// Both entries take the same three positional arguments, so choosing the automatic cut only
// changes the name and adds a keyword. With auto_segment_monolith set, the call becomes
// "convert_monolith_auto" with max_cuts at DEFAULT_MAX_CUTS; otherwise it stays "convert" with no
// keywords.
ConversionCall convert_call(const fs::path& input, const fs::path& out_dir, const PipelineOptions& options) {
  ConversionCall call{"convert", Json::array({input.string(), out_dir.string(), options_json(options)})};
  if (options.auto_segment_monolith) {
    call.entry = "convert_monolith_auto";
    call.kwargs = {{"max_cuts", DEFAULT_MAX_CUTS}};
  }
  return call;
}

// The address takes the place of the input path, so the options stay third.
ConversionCall onshape_call(const std::string& url, const fs::path& out_dir, const PipelineOptions& options) {
  return {"convert_onshape", Json::array({url, out_dir.string(), options_json(options)})};
}

// With two input paths the output folder moves to index 2 and the options to index 3, one further
// than in the other conversion calls.
ConversionCall multipose_call(const fs::path& pose_a, const fs::path& pose_b, const fs::path& out_dir,
                              const PipelineOptions& options) {
  return {"convert_multipose",
          Json::array({pose_a.string(), pose_b.string(), out_dir.string(), options_json(options)})};
}

ConversionCall paint_call(const fs::path& input, const fs::path& out_dir, const PipelineOptions& options,
                          const std::optional<std::vector<std::int64_t>>& labels,
                          const std::optional<std::vector<Json>>& planes) {
  // Both keywords are sent even when unset, as null, which optional_arg turns back into nullopt.
  // Labels without planes thus give {"labels": [...], "planes": null}.
  return {"convert_boundary_painted", Json::array({input.string(), out_dir.string(), options_json(options)}),
          Json{{"labels", labels ? Json(*labels) : Json(nullptr)}, {"planes", planes ? Json(*planes) : Json(nullptr)}}};
}

ConversionCall confirmed_segmentation_call(const fs::path& input, const Json& plan, const fs::path& out_dir,
                                           const PipelineOptions& options) {
  // The plan goes by keyword so that input, output folder and options keep the positions
  // produced_scene reads.
  return {"convert_confirmed_segmentation", Json::array({input.string(), out_dir.string(), options_json(options)}),
          Json{{"plan", plan}}};
}

ConversionCall simulate_call(const fs::path& urdf) { return {"simulate_urdf", Json::array({urdf.string()})}; }

// Neither this call nor the simulation carries options, as their doors take none.
ConversionCall proposal_call(const fs::path& input, const fs::path& out_dir) {
  return {"propose_segmentation", Json::array({input.string(), out_dir.string()})};
}

ConversionCall apply_review_call(const fs::path& review, const fs::path& out_dir, const PipelineOptions& options,
                                 const std::string& source_input, const std::string& robot_name) {
  // Both keywords are required on the other side: the entry reads them with at(), which throws if
  // one is missing.
  return {"apply_review", Json::array({review.string(), out_dir.string(), options_json(options)}),
          Json{{"source_input", source_input}, {"robot_name", robot_name}}};
}

// Tells which scene file a finished call left behind and with which options, or nullopt if the
// call makes none. An automatic cut counts as painted only if the result lists cut planes: with
// one plane it yields a painted scene, with none it yields nullopt, as a plain "convert" does.
std::optional<ProducedScene> produced_scene(const ConversionCall& call, const ConversionResult& result) {
  const bool painted = call.entry == "convert_boundary_painted" ||
                       (call.entry == "convert_monolith_auto" && !result.cut_planes.empty());
  if (!painted && call.entry != "convert_confirmed_segmentation") return std::nullopt;
  // The three calls carry their options third; a door names its scene after
  // the robot the result names.
  const PipelineOptions options = options_from(call.args.at(2));
  if (!painted) {
    return ProducedScene{result.robot_name + pipeline::CONFIRMED_SCENE_SUFFIX,
                         pipeline::confirmed_scene_options(options, result.robot_name)};
  }
  return ProducedScene{result.robot_name + pipeline::PAINTED_SCENE_SUFFIX,
                       pipeline::painted_scene_options(options, result.robot_name)};
}

// Packs an apply result for the way back; apply_result_from is its inverse, so a new field has to
// be added to both.
Json apply_result_json(const pipeline::ApplyResult& applied) {
  Json unapplied = Json::array();
  for (const pipeline::UnappliedRow& row : applied.unapplied) {
    Json entry{{"parent", row.parent}, {"child", row.child}, {"link", row.link}};
    // Written only when set. The reader takes a missing key as an empty string, so the row comes
    // back the same.
    if (!row.merged_into.empty()) entry["merged_into"] = row.merged_into;
    unapplied.push_back(std::move(entry));
  }
  return Json{{"result", result_json(applied.result)},
              {"num_joints_changed", applied.num_joints_changed},
              {"corrections", applied.corrections},
              {"removed", applied.removed},
              {"unapplied", std::move(unapplied)},
              {"logged", applied.logged},
              {"unsplit", applied.unsplit},
              {"unmerged", applied.unmerged}};
}

// Only "result" is required, along with the parent, child and link of each unapplied row. Other
// missing keys fall back to zero or empty: a reply with just a result and one correction gives no
// removed links and no unapplied rows, but that correction still counts in the fallback for
// "logged".
pipeline::ApplyResult apply_result_from(const Json& j) {
  pipeline::ApplyResult applied;
  applied.result = j.at("result").get<ConversionResult>();
  applied.num_joints_changed = j.value("num_joints_changed", 0);
  applied.corrections = j.value("corrections", std::vector<Json>{});
  applied.removed = j.value("removed", std::vector<std::string>{});
  for (const Json& row : j.value("unapplied", Json::array())) {
    applied.unapplied.push_back({row.at("parent").get<std::string>(), row.at("child").get<std::string>(),
                                 row.at("link").get<std::string>(), row.value("merged_into", std::string())});
  }
  // A body left merged fails the apply as an unplaced row does: the job's
  // status is read from this side of the call.
  applied.unsplit = j.value("unsplit", std::vector<std::string>{});
  applied.unmerged = j.value("unmerged", std::vector<std::string>{});
  // A reply that does not say what it logged is taken to have logged every
  // correction it applied, as an apply did before it checked the log.
  const auto logged = j.find("logged");
  // The fallback reads corrections and unapplied, so both must be filled before this point. An
  // empty "logged" list that was sent is kept as it is; only an absent key leads to the fallback.
  applied.logged = logged != j.end() ? logged->get<std::vector<Json>>()
                                     : pipeline::placed_corrections(applied.corrections, applied.unapplied);
  return applied;
}

// Each entry captures its own copy of the table, so the caller's may go away. Every name is
// registered even if its door is empty; the missing door shows only when the entry is called, as a
// NotAvailableError from require.
security::IsolatedEntries isolated_entries(const EntryPoints& points) {
  security::IsolatedEntries entries;
  entries["convert"] = [points](const Json& args, const Json&) {
    return result_json(
        require(points.convert, "convert")(path_arg(args, 0), path_arg(args, 1), options_from(args.at(2))));
  };
  entries["convert_monolith_auto"] = [points](const Json& args, const Json& kwargs) {
    // A call without max_cuts, or with null, gets the same default that convert_call sends.
    const int max_cuts = optional_arg<int>(kwargs, "max_cuts").value_or(DEFAULT_MAX_CUTS);
    return result_json(require(points.convert_monolith_auto, "convert_monolith_auto")(
        path_arg(args, 0), path_arg(args, 1), options_from(args.at(2)), max_cuts));
  };
  entries["convert_onshape"] = [points](const Json& args, const Json&) {
    // The first argument is an address, so it is read as a plain string and not made into a path.
    return result_json(require(points.convert_onshape, "convert_onshape")(args.at(0).get<std::string>(),
                                                                          path_arg(args, 1), options_from(args.at(2))));
  };
  entries["convert_multipose"] = [points](const Json& args, const Json&) {
    // Four positional arguments here: the two poses, the output folder, then the options at index
    // 3.
    return result_json(require(points.convert_multipose, "convert_multipose")(
        path_arg(args, 0), path_arg(args, 1), path_arg(args, 2), options_from(args.at(3))));
  };
  entries["convert_boundary_painted"] = [points](const Json& args, const Json& kwargs) {
    return result_json(require(points.convert_boundary_painted, "convert_boundary_painted")(
        path_arg(args, 0), path_arg(args, 1), options_from(args.at(2)),
        optional_arg<std::vector<std::int64_t>>(kwargs, "labels"), optional_arg<std::vector<Json>>(kwargs, "planes")));
  };
  entries["convert_confirmed_segmentation"] = [points](const Json& args, const Json& kwargs) {
    // The arguments are reordered: the plan goes between input and output folder. A missing plan
    // throws, since this door cannot run without one.
    return result_json(require(points.convert_confirmed_segmentation, "convert_confirmed_segmentation")(
        path_arg(args, 0), kwargs.at("plan"), path_arg(args, 1), options_from(args.at(2))));
  };
  entries["simulate_urdf"] = [points](const Json& args, const Json&) {
    // This door and the proposal already return JSON, so their answers pass through without
    // result_json.
    return require(points.simulate_urdf, "simulate_urdf")(path_arg(args, 0));
  };
  entries["propose_segmentation"] = [points](const Json& args, const Json&) {
    return require(points.propose_segmentation, "propose_segmentation")(path_arg(args, 0), path_arg(args, 1));
  };
  entries["apply_review"] = [points](const Json& args, const Json& kwargs) {
    // The reply goes through apply_result_json because an apply returns more than a conversion
    // result, such as corrections and rows it could not place.
    return apply_result_json(require(points.apply_review, "apply_review")(
        path_arg(args, 0), path_arg(args, 1), options_from(args.at(2)), kwargs.at("source_input").get<std::string>(),
        kwargs.at("robot_name").get<std::string>()));
  };
  return entries;
}

}  // namespace vantorel::service
