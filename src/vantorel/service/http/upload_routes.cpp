// The routes that start a conversion job: an upload, a redo of an earlier
// upload, two poses of one assembly, an Onshape document. Each checks its
// input before the store is called, so a refused request leaves no job and
// no file; each answers 202 with the new job's public record at once.

#include "vantorel/errors.h"
#include "vantorel/security/upload.h"
#include "vantorel/service/http/routes.h"
#include "vantorel/service/http/uploads.h"
#include "vantorel/util/files.h"
#include "vantorel/util/http.h"

namespace vantorel::service::http {
namespace {

constexpr double kCeilingMb = security::DEFAULT_MAX_UPLOAD_MB;

UploadLimits upload_limits() {
  return UploadLimits{static_cast<std::uint64_t>(kCeilingMb * 1048576.0), kCeilingMb};
}

// The name a part is validated and stored under: the client's, or `fallback`.
std::string upload_name(const SpooledFile& file, const char* fallback) { return file.filename().value_or(fallback); }

// The upload checks (size, suffix, content), their errors as answers.
void validate(const std::string& name, const SpooledFile& file) {
  try {
    security::validate_upload_head(name, file.size(), file.head(), kCeilingMb);
  } catch (const errors::VantorelError& error) {
    throw HttpError(error.http_status(), error.message());
  }
}

// A name that cannot be stored as a file ("..", "x/.", one with NUL) is the
// client's mistake: 400 before anything is checked or written.
void check_storable(const std::string& name) {
  try {
    stored_upload_name(name);
  } catch (const UploadNameRefused& refused) {
    throw HttpError(400, refused.message());
  }
}

pipeline::PipelineOptions convert_options(const RouteCall& call, AppContext& app) {
  pipeline::PipelineOptions options;
  options.robot_name = call.optional_text("name");
  options.collision = call.flag("collision");
  options.collision_primitive = call.flag("primitive_collision");
  options.normalize = call.flag("normalize");
  options.simplify_meshes = call.flag("simplify");
  options.export_sdf = call.flag("sdf");
  options.export_usd = call.flag("usd");
  options.export_mjcf = call.flag("mjcf");
  options.export_drake = call.flag("drake");
  options.export_world = call.flag("world");
  options.write_zip = true;
  options.write_review = true;
  options.log_dataset = false;
  options.verify_roundtrip = true;
  options.template_ = call.optional_text("template");
  options.robot_class = call.optional_text("robot_class");
  // Unsaid, the opinion follows the same switch as any conversion: off
  // unless switched on, never merely because a key is present.
  options.vlm_assist = call.optional_flag("vlm");
  if (!options.vlm_assist) options.vlm_assist = app.vlm_switched_on && app.vlm_switched_on();
  options.auto_segment_monolith = call.flag("auto_segment");
  options.consolidate_subassemblies = call.flag("consolidate_subassemblies");
  options.subassembly_gate_max_confidence = call.number("subassembly_gate_max_confidence");
  return options;
}

// The options of a job filed before they were kept beside it: every export,
// one hull per link.
pipeline::PipelineOptions unrecorded_options() {
  pipeline::PipelineOptions options;
  options.collision = true;
  options.normalize = true;
  options.export_sdf = options.export_usd = options.export_mjcf = options.export_drake = options.export_world = true;
  options.write_zip = true;
  options.write_review = true;
  options.log_dataset = false;
  options.verify_roundtrip = true;
  return options;
}

Answer convert_endpoint(RouteCall& call, AppContext& app) {
  std::vector<SpooledFile> files =
      receive_files(call.body, call.head, {"file"}, app.store->spool_dir(), upload_limits());
  const std::string name = upload_name(files.front(), "upload");
  check_storable(name);
  validate(name, files.front());
  const JobPtr job = app.store->submit_file(name, files.front().path(), convert_options(call, app), Json::object());
  return new_job_answer(*job, call);
}

// A stored two-pose job holds exactly poseA<suffix> and poseB<suffix>.
bool is_two_pose(const std::vector<std::filesystem::path>& inputs) {
  return inputs.size() == 2 && inputs[0].filename().string().starts_with("poseA") &&
         inputs[1].filename().string().starts_with("poseB");
}

// The cut the original's robot was made by; a cut that cannot be repeated
// (its record unreadable or never written) refuses the redo, which would
// otherwise convert the uncut upload.
std::optional<StoredCut> cut_to_repeat(AppContext& app, const std::string& original) {
  try {
    return app.store->recorded_cut(original);
  } catch (const UnrepeatableCutError& unrepeatable) {
    throw HttpError(409, std::string("This job cannot be redone: ") + unrepeatable.what() + ".");
  }
}

Answer redo_endpoint(RouteCall& call, AppContext& app) {
  // No such job is told as on every job route, not as an upload gone.
  const JobPtr first = known_job(app, call);
  const std::string original = first->id();
  const std::vector<std::filesystem::path> inputs = app.store->input_files(original);
  if (inputs.empty()) throw HttpError(410, "The original file for this job is no longer available to re-run.");
  // A redo asks for what the original asked for: its name, its class and
  // every other option the user gave.
  const pipeline::PipelineOptions options = app.store->stored_options(original).value_or(unrecorded_options());
  const std::string kind = first->snapshot().kind;
  const std::string name = inputs[0].filename().string();
  JobPtr job;
  if (kind == "segment") {
    // Still awaiting confirmation: the split is proposed again, for review.
    job = app.store->submit_segment(name, util::read_text_file(inputs[0]), options);
  } else if (const std::optional<StoredCut> cut = cut_to_repeat(app, original)) {
    // Cut by painted planes or labels, or by a confirmed split: the same cut
    // again, with the options it was made with.
    job = app.store->submit_cut(name, util::read_text_file(inputs[0]), *cut);
  } else if (kind == "paint") {
    throw HttpError(409,
                    "This job cannot be redone: its cut planes or labels were not kept (it was filed before they "
                    "were). Paint the file again with POST /paint.");
  } else if (is_two_pose(inputs)) {
    // Both poses run again through the two-pose solver, as the first time,
    // under pose A's name as it was uploaded (stored, it is poseA<suffix>).
    std::string name_a = first->snapshot().filename;
    if (name_a.empty()) name_a = name;
    job = app.store->submit_multipose(name_a, util::read_text_file(inputs[0]),
                                      inputs[1].filename().string(), util::read_text_file(inputs[1]), options);
  } else {
    job = app.store->submit(name, util::read_text_file(inputs[0]), options, Json::object());
  }
  return new_job_answer(*job, call);
}

Answer multipose_endpoint(RouteCall& call, AppContext& app) {
  std::vector<SpooledFile> files =
      receive_files(call.body, call.head, {"pose_a", "pose_b"}, app.store->spool_dir(), upload_limits());
  const SpooledFile& a = files[0].field() == "pose_a" ? files[0] : files[1];
  const SpooledFile& b = files[0].field() == "pose_a" ? files[1] : files[0];
  const std::string name_a = upload_name(a, "poseA");
  const std::string name_b = upload_name(b, "poseB");
  validate(name_a, a);
  validate(name_b, b);
  pipeline::PipelineOptions options;
  options.robot_name = call.optional_text("name");
  options.collision = call.flag("collision");
  options.collision_primitive = call.flag("primitive_collision");
  options.write_zip = true;
  options.write_review = true;
  options.log_dataset = false;
  try {
    return new_job_answer(*app.store->submit_multipose_files(name_a, a.path(), name_b, b.path(), options), call);
  } catch (const UploadNameRefused& refused) {
    throw HttpError(400, refused.message());
  }
}

// https://cad.onshape.com/... exactly: the scheme, the host (any case), the
// default port and no user part. A look-alike host or an address that only
// mentions the domain is no Onshape document.
bool is_onshape_document_url(const std::string& url) {
  const std::optional<util::UrlParts> parts = util::split_url(url);
  if (!parts || parts->scheme != "https" || parts->host != "cad.onshape.com" || parts->port != 443) return false;
  const std::size_t start = url.find("://");
  if (start == std::string::npos) return false;
  const std::size_t end = url.find_first_of("/?#", start + 3);
  return url.substr(start + 3, end == std::string::npos ? end : end - start - 3).find('@') == std::string::npos;
}

Answer onshape_endpoint(RouteCall& call, AppContext& app) {
  // A hosted service would fetch any caller's document with the operator's
  // own Onshape credentials.
  if (app.cloud) {
    throw HttpError(403, "Onshape documents cannot be converted by the hosted service; convert them locally.");
  }
  const std::string url = call.text("url");
  if (!is_onshape_document_url(url)) throw HttpError(400, "Not an Onshape document URL.");
  pipeline::PipelineOptions options;
  options.robot_name = call.optional_text("name");
  options.collision = call.flag("collision");
  options.write_zip = true;
  options.write_review = true;
  options.log_dataset = false;
  return new_job_answer(*app.store->submit_onshape(url, options), call);
}

Param query(std::string name, ParamType type, Json default_value, std::string description = {}) {
  return Param{std::move(name), ParamIn::Query, type, false, std::move(default_value), std::move(description)};
}

Param form_file(std::string name, std::string description = {}) {
  return Param{std::move(name), ParamIn::FormFile, ParamType::Text, true, nullptr, std::move(description)};
}

}  // namespace

void add_convert_routes(RouteTable& table, AppContext& app) {
  using T = ParamType;
  table.add(Route{
      "POST",
      "/convert",
      202,
      "convert_endpoint",
      "",
      {
          form_file("file"),
          query("name", T::Text, nullptr, "Robot name override."),
          query("collision", T::Boolean, true),
          // Off by default: one convex hull per link, as the command line makes,
          // so the service's package behaves as the command line's does.
          query("primitive_collision", T::Boolean, false, "Fit box/cylinder/sphere collision — tiny, fast."),
          query("normalize", T::Boolean, true),
          query("simplify", T::Boolean, false),
          query("template", T::Text, nullptr, "DOF preset to validate against."),
          query("robot_class", T::Text, nullptr,
                "Robot class the user named (e.g. 'robot arm', '2-finger gripper'). Matched against the archetype "
                "schema library and applied as a per-role prior (type/limits/intent) that drains the review queue. "
                "None => geometry only."),
          query("sdf", T::Boolean, true, "Also emit SDF (Gazebo) — keeps closed loops."),
          query("usd", T::Boolean, true,
                "Also emit USD (Isaac) as USDA text from the built-in writer (no USD package needed; binary .usdc "
                "is not written)."),
          query("mjcf", T::Boolean, true, "Also emit MJCF (MuJoCo) when 'mujoco' is present."),
          query("drake", T::Boolean, true, "Also emit Drake model directives (.dmd.yaml)."),
          query("world", T::Boolean, true, "Also emit a runnable SDF world (ground+gravity)."),
          query("auto_segment", T::Boolean, true,
                "Single-solid moat: when a mesh upload is a fused monolith, auto-apply geometric cut planes so it "
                "articulates into a multi-link robot (the cut planes ride along on result.cut_planes for "
                "refinement). Falls back to a single link when there is no cut signal. No effect on STEP/multi-part "
                "inputs."),
          query("vlm", T::Boolean, nullptr,
                "Claude Haiku second opinion (1 vision call) to confirm/correct joint type/intent/limits. Off "
                "unless the service is switched on (VANTOREL_USE_VLM=1 with ANTHROPIC_API_KEY set); pass "
                "?vlm=true to force on or ?vlm=false to force off. Sends the filename + assembly views + a "
                "per-part contact sheet (<=3 small images, ~1 cent) to Anthropic (opt-in)."),
          query("consolidate_subassemblies", T::Boolean, true,
                "Fuse STEP sub-assembly solids into one link when they have no internal DOF."),
          query("subassembly_gate_max_confidence", T::Number, 0.84,
                "Only demote ambiguous internal sub-assembly joints below this confidence."),
      },
      BodyKind::Form,
      [&app](RouteCall& call) { return convert_endpoint(call, app); },
  });
  table.add(Route{"POST",
                  "/jobs/{job_id}/redo",
                  202,
                  "redo_endpoint",
                  "Run a job's stored upload again as a new job, with the job's options and the cut or proposal "
                  "its robot was made by.",
                  {job_id_param()},
                  BodyKind::None,
                  [&app](RouteCall& call) { return redo_endpoint(call, app); },
                  {{404, "No job of this id."},
                   {409,
                    "The cut the job's robot was made by cannot be repeated: its record is damaged, is not a "
                    "regular file, could not be written when the job was cut, or was not kept (a paint job filed "
                    "before cuts were kept). Nothing is started."},
                   {410, "The job has no stored upload to run again (an Onshape document's job)."}}});
}

void add_multipose_and_onshape_routes(RouteTable& table, AppContext& app) {
  using T = ParamType;
  table.add(Route{"POST",
                  "/convert/multipose",
                  202,
                  "convert_multipose_endpoint",
                  "",
                  {form_file("pose_a", "Rest/reference pose."), form_file("pose_b", "Articulated pose."),
                   query("name", T::Text, nullptr), query("collision", T::Boolean, true),
                   query("primitive_collision", T::Boolean, false)},
                  BodyKind::Form,
                  [&app](RouteCall& call) { return multipose_endpoint(call, app); }});
  Param url{"url", ParamIn::Query, T::Text, true, nullptr, "Onshape document URL."};
  table.add(Route{"POST",
                  "/convert/onshape",
                  202,
                  "convert_onshape_endpoint",
                  "",
                  {url, query("name", T::Text, nullptr), query("collision", T::Boolean, true)},
                  BodyKind::None,
                  [&app](RouteCall& call) { return onshape_endpoint(call, app); }});
}

}  // namespace vantorel::service::http
