// The routes that change a job after its upload: the segmentation review
// (a proposal first, then the confirmed plan or a re-cut converted in place)
// and the edits of a finished job. Each is a thin layer over one store
// operation: it checks the request's shape, calls the store once and turns
// the store's failures into answers with fixed texts.

#include <algorithm>
#include <fstream>
#include <iterator>

#include "vantorel/errors.h"
#include "vantorel/kinematics/viewer_ik.h"
#include "vantorel/security/upload.h"
#include "vantorel/service/http/json_body.h"
#include "vantorel/service/http/routes.h"
#include "vantorel/service/http/uploads.h"
#include "vantorel/util/json_read.h"
#include "vantorel/util/pytext.h"

namespace vantorel::service::http {
namespace {

constexpr double kCeilingMb = security::DEFAULT_MAX_UPLOAD_MB;
// A review document is read whole; the loader refuses more than this.
constexpr std::uint64_t kMaxReviewBytes = std::uint64_t{64} << 20;
// Seconds a client is told to wait before it sends an edit of a busy job
// again: about what one re-export takes.
constexpr std::string_view kBusyRetryAfter = "2";

struct FailureAnswers {
  int refusal_status = 409;
  // The prefix of the catch-all 400; none: other failures are not caught.
  std::optional<std::string> failed_prefix = std::nullopt;
};

// The store's failures as answers: no job is 404 "Unknown job id.", a job
// whose scene went unrecorded 409 on every route, a refusal its text
// unchanged, anything else the route's prefixed 400 (or left to the
// framework).
template <typename Operation>
auto translated(const FailureAnswers& answers, Operation&& operation) {
  try {
    return operation();
  } catch (const HttpError&) {
    throw;
  } catch (const UnknownJobError&) {
    throw HttpError(404, "Unknown job id.");
  } catch (const JobBusyError& busy) {
    throw HttpError(409, busy.what(), {{"Retry-After", std::string(kBusyRetryAfter)}});
  } catch (const UnrecordedSceneError& unrecorded) {
    // The job's state, not the request, stands in the way: the same answer
    // from every edit route.
    throw HttpError(409, std::string("This job cannot be edited: ") + unrecorded.what() + ".");
  } catch (const errors::NotAvailableError& missing) {
    // A tool this build lacks is neither the client's fault nor a failure.
    throw HttpError(missing.http_status(), missing.message());
  } catch (const std::invalid_argument& refusal) {
    throw HttpError(answers.refusal_status, refusal.what());
  } catch (const std::exception& failure) {
    if (!answers.failed_prefix) throw;
    throw HttpError(400, *answers.failed_prefix + failure.what());
  }
}

std::string read_spooled(const SpooledFile& file) {
  std::ifstream in(file.path(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The corrections an apply logged, into the flywheel's store in cloud
// mode; nothing outside it. `state` is the job as that edit left it, taken
// under its lock: read from the job afterwards, it could be the next edit's
// and capture that one's corrections twice and this one's never. Those an
// earlier edit logged are applied again by every re-export, and were
// captured with that edit. Not guarded: its failure is the route's.
void capture_corrections(AppContext& app, const JobState& state) {
  if (!app.cloud || !app.cloud->db || !app.cloud->layer) return;
  if (!state.result || !state.result->is_object()) return;
  const Json corrections = state.result->value("corrections_logged", Json());
  if (!corrections.is_array() || corrections.empty()) return;
  const auto meta_text = [&](const char* key) -> std::optional<std::string> {
    const Json value = state.meta.is_object() ? state.meta.value(key, Json()) : Json();
    return value.is_string() ? std::optional<std::string>(value.get<std::string>()) : std::nullopt;
  };
  const CloudIdentity who{meta_text("user_id"), meta_text("org_id"), meta_text("device_id")};
  app.cloud->layer->record_corrections(*app.cloud->db, corrections, state.id,
                                       state.robot_name ? Json(*state.robot_name) : Json(), who, state.filename);
}

Answer segment_endpoint(RouteCall& call, AppContext& app) {
  std::vector<SpooledFile> files = receive_files(call.body, call.head, {"file"}, app.store->spool_dir(),
                                                 UploadLimits{static_cast<std::uint64_t>(kCeilingMb * 1048576.0),
                                                              kCeilingMb});
  const std::string name = files.front().filename().value_or("upload");
  try {
    stored_upload_name(name);
    security::validate_upload_head(name, files.front().size(), files.front().head(), kCeilingMb);
  } catch (const UploadNameRefused& refused) {
    throw HttpError(400, refused.message());
  } catch (const errors::VantorelError& error) {
    throw HttpError(error.http_status(), error.message());
  }
  pipeline::PipelineOptions options;
  options.robot_name = call.optional_text("name");
  return new_job_answer(*app.store->submit_segment(name, read_spooled(files.front()), options), call);
}

// What the paint route counts as no value: null, false, zero, "", [], {}.
bool empty_value(const Json& value) {
  if (value.is_null()) return true;
  if (value.is_boolean()) return !value.get<bool>();
  if (value.is_number()) return value.get<double>() == 0.0;
  if (value.is_string() || value.is_array() || value.is_object()) return value.empty();
  return false;
}

std::optional<Json> form_json(const std::vector<SpooledFile>& files, const std::string& field, const char* fallback) {
  std::string text = fallback;
  for (const SpooledFile& file : files) {
    if (file.field() == field) text = read_spooled(file);
  }
  if (util::py_strip(text).empty()) return std::nullopt;
  try {
    return util::parse_json(text);
  } catch (const nlohmann::json::parse_error& error) {
    if (util::is_too_deep(error)) throw HttpError(400, too_deep_message("The form field '" + field + "'"));
    throw HttpError(400, "planes/labels must be valid JSON arrays.");
  }
}

Answer paint_endpoint(RouteCall& call, AppContext& app) {
  std::vector<SpooledFile> files = receive_files(call.body, call.head, {"file"}, app.store->spool_dir(),
                                                 UploadLimits{static_cast<std::uint64_t>(kCeilingMb * 1048576.0),
                                                              kCeilingMb},
                                                 {"planes", "labels"});
  const SpooledFile& upload = files.front().field() == "file" ? files.front() : *std::find_if(
      files.begin(), files.end(), [](const SpooledFile& f) { return f.field() == "file"; });
  const std::string name = upload.filename().value_or("upload");
  try {
    stored_upload_name(name);
    security::validate_upload_head(name, upload.size(), upload.head(), kCeilingMb);
  } catch (const UploadNameRefused& refused) {
    throw HttpError(400, refused.message());
  } catch (const errors::VantorelError& error) {
    throw HttpError(error.http_status(), error.message());
  }
  const Json planes = form_json(files, "planes", "[]").value_or(Json::array());
  std::optional<Json> labels = form_json(files, "labels", "");
  // A JSON null is no labels, as a blank text is: a cut by planes stays valid.
  if (labels && labels->is_null()) labels.reset();
  if (empty_value(planes) && (!labels || empty_value(*labels))) throw HttpError(400, "Provide cut planes or face labels.");
  // Only lists reach the painted cut: planes as objects, labels as integers.
  const auto shape_refused = [] { return HttpError(400, "planes/labels must be valid JSON arrays."); };
  std::optional<std::vector<Json>> plane_list;
  if (!empty_value(planes)) {
    if (!planes.is_array()) throw shape_refused();
    plane_list = planes.get<std::vector<Json>>();
  }
  std::optional<std::vector<std::int64_t>> label_list;
  if (labels) {
    if (!labels->is_array()) throw shape_refused();
    label_list.emplace();
    for (const Json& label : *labels) {
      if (!label.is_number_integer()) throw shape_refused();
      label_list->push_back(label.get<std::int64_t>());
    }
  }
  pipeline::PipelineOptions options;
  options.robot_name = call.optional_text("name");
  options.write_zip = true;
  options.write_review = true;
  options.log_dataset = false;
  options.verify_roundtrip = true;
  const JobPtr job = app.store->submit_paint(name, read_spooled(upload), plane_list, label_list, options);
  return new_job_answer(*job, call);
}

Answer segment_apply_endpoint(RouteCall& call, AppContext& app) {
  const Json plan = read_json_object(call.body);
  const JobPtr job = translated({}, [&] { return app.store->apply_segmentation(call.text("job_id"), plan); });
  return job_answer(*job, call);
}

// A list of cut planes (objects) or of per-triangle labels (integers); any
// other shape is the client's mistake, refused before the store is called
// (once the job is known to have an input to cut).
std::optional<std::vector<Json>> planes_member(const Json& body) {
  const Json value = body.value("planes", Json());
  if (value.is_null()) return std::nullopt;
  if (!value.is_array()) throw HttpError(409, "planes must be a list of cut planes");
  return value.get<std::vector<Json>>();
}

std::optional<std::vector<std::int64_t>> labels_member(const Json& body) {
  const Json value = body.value("labels", Json());
  if (value.is_null()) return std::nullopt;
  std::vector<std::int64_t> labels;
  if (!value.is_array()) throw HttpError(409, "labels must be a list of integers, one per triangle");
  for (const Json& label : value) {
    if (!label.is_number_integer()) throw HttpError(409, "labels must be a list of integers, one per triangle");
    labels.push_back(label.get<std::int64_t>());
  }
  return labels;
}

Answer paint_apply_endpoint(RouteCall& call, AppContext& app) {
  const Json body = read_json_object(call.body);
  const std::string job_id = call.text("job_id");
  // The job is looked up first: an unknown id is 404 whatever the body.
  if (!app.store->get(job_id)) throw HttpError(404, "Unknown job id.");
  // The store refuses a job without a stored input before it reads the
  // cut, so for such a job the cut's shape is not judged here either: the
  // store's refusal is the answer.
  const bool has_input = app.store->input_path(job_id).has_value();
  const auto planes = has_input ? planes_member(body) : std::nullopt;
  const auto labels = has_input ? labels_member(body) : std::nullopt;
  const JobPtr job = translated({}, [&] { return app.store->repaint(job_id, planes, labels); });
  return job_answer(*job, call);
}

Answer apply_endpoint(RouteCall& call, AppContext& app) {
  std::vector<SpooledFile> files = receive_files(call.body, call.head, {"file"}, app.store->spool_dir(),
                                                 UploadLimits{kMaxReviewBytes, 64.0});
  // Before the lookup: an empty upload is wrong for any job.
  if (files.front().size() == 0) throw HttpError(400, "Empty review upload.");
  const std::string bytes = read_spooled(files.front());
  const JobState edited =
      translated({409, "Apply failed: "}, [&] { return app.store->apply(call.text("job_id"), bytes); });
  capture_corrections(app, edited);
  return job_answer(edited, call);
}

// The body's "captures": a list of objects, else 422 before the handler's
// own checks.
Json captures_member(const Json& body) {
  const auto found = body.find("captures");
  if (found == body.end()) {
    throw validation_error(
        Json::array({validation_problem("missing", Json::array({"body", "captures"}), "Field required", body)}));
  }
  const bool objects = found->is_array() && std::all_of(found->begin(), found->end(),
                                                         [](const Json& capture) { return capture.is_object(); });
  if (!objects) {
    throw validation_error(Json::array({validation_problem("list_type", Json::array({"body", "captures"}),
                                                           "Input should be a valid list of objects", *found)}));
  }
  return *found;
}

Answer motion_endpoint(RouteCall& call, AppContext& app) {
  const Json captures = captures_member(read_json_object(call.body));
  if (captures.empty()) throw HttpError(400, "No motion captures provided.");
  const JobState edited =
      translated({409, "Motion apply failed: "}, [&] { return app.store->set_motion(call.text("job_id"), captures); });
  capture_corrections(app, edited);
  return job_answer(edited, call);
}

Answer motion_trajectory_endpoint(RouteCall& call, AppContext& app) {
  const Json captures = captures_member(read_json_object(call.body));
  if (captures.empty()) throw HttpError(400, "No motion captures provided.");
  const JobState edited = translated({409, "Motion solve failed: "},
                                     [&] { return app.store->set_motion_trajectory(call.text("job_id"), captures); });
  return job_answer(edited, call);
}

Answer set_joint_endpoint(RouteCall& call, AppContext& app) {
  const Json edit = read_json_object(call.body);
  const JobState edited =
      translated({409, "Joint edit failed: "}, [&] { return app.store->set_joint(call.text("job_id"), edit); });
  capture_corrections(app, edited);
  return job_answer(edited, call);
}

Answer add_sensor_endpoint(RouteCall& call, AppContext& app) {
  const Json sensor = read_json_object(call.body);
  const JobState edited =
      translated({409, "Add sensor failed: "}, [&] { return app.store->add_sensor(call.text("job_id"), sensor); });
  return job_answer(edited, call);
}

Answer bulk_endpoint(RouteCall& call, AppContext& app) {
  return json_answer(translated({400}, [&] {
                       return app.store->bulk_edit(call.text("job_id"), call.text("operator"),
                                                   call.optional_text("source_child"));
                     }),
                     call.route.status);
}

Answer queue_endpoint(RouteCall& call, AppContext& app) {
  return json_answer(translated({}, [&] { return app.store->review_queue(call.text("job_id")); }), call.route.status);
}

Answer wizard_endpoint(RouteCall& call, AppContext& app) {
  return json_answer(translated({}, [&] { return app.store->review_wizard(call.text("job_id")); }), call.route.status);
}

Answer reorient_endpoint(RouteCall& call, AppContext& app) {
  const JobState edited = translated({400, "Reorient failed: "}, [&] {
    return app.store->reorient(call.text("job_id"), call.text("axis"), call.number("degrees"));
  });
  return job_answer(edited, call);
}

Answer simulate_endpoint(RouteCall& call, AppContext& app) {
  return json_answer(translated({}, [&] { return app.store->simulate_current(call.text("job_id")); }),
                     call.route.status);
}

// The body's "target" as the framework checks it: a list of numbers, else
// 422 before the handler's own checks.
std::vector<double> target_member(const Json& body) {
  const auto found = body.find("target");
  if (found == body.end()) {
    throw validation_error(Json::array({validation_problem("missing", Json::array({"body", "target"}), "Field required",
                                                           body)}));
  }
  std::vector<double> target;
  bool numbers = found->is_array();
  if (numbers) {
    for (const Json& value : *found) {
      if (!value.is_number()) numbers = false;
      if (numbers) target.push_back(value.get<double>());
    }
  }
  if (!numbers) {
    throw validation_error(Json::array({validation_problem("list_type", Json::array({"body", "target"}),
                                                           "Input should be a valid list of numbers", *found)}));
  }
  return target;
}

Answer ik_endpoint(RouteCall& call, AppContext& app) {
  const std::vector<double> target = target_member(read_json_object(call.body));
  const std::string job_id = call.text("job_id");
  if (!app.store->get(job_id)) throw HttpError(404, "Unknown job id.");
  const std::optional<std::filesystem::path> urdf = app.store->artifact_path(job_id, "urdf");
  if (!urdf) throw HttpError(409, "Job has no exported URDF.");
  if (!app.ik_available()) throw HttpError(501, "IK needs the 'ikpy' package on the server.");
  if (target.size() != 3) throw HttpError(400, "target must be [x, y, z].");
  std::vector<double> joints;
  try {
    joints = kinematics::solve_ik(*urdf, Eigen::Vector3d(target[0], target[1], target[2]));
  } catch (const std::exception& failure) {
    throw HttpError(400, std::string("IK failed: ") + failure.what());
  }
  return json_answer(Json{{"joints", joints}}, call.route.status);
}

Param form_file(std::string name) { return Param{std::move(name), ParamIn::FormFile, ParamType::Text, true}; }

Route post(std::string path, int status, std::string name, std::string description, std::vector<Param> params,
           BodyKind body, RouteHandler handler) {
  return Route{"POST",          std::move(path), status, std::move(name), std::move(description), std::move(params),
               body, std::move(handler)};
}

}  // namespace

void add_segmentation_routes(RouteTable& table, AppContext& app) {
  table.add(post("/segment", 202, "segment_endpoint",
                 "Mesh-upload segmentation review (build-#2): propose a part split first.\n\n"
                 "The answer is a parked job: poll GET /jobs/{id} until its \"segmentation\" proposal is there, then "
                 "post the confirmed plan to /jobs/{id}/segment-apply.",
                 {form_file("file"), Param{"name", ParamIn::Query, ParamType::Text, false, nullptr}}, BodyKind::Form,
                 [&app](RouteCall& call) { return segment_endpoint(call, app); }));
  table.add(post("/paint", 202, "paint_endpoint",
                 "Boundary-paint a fused single shell into parts, then convert.\n\n"
                 "Give either cut \"planes\" or per-triangle \"labels\" from the paint editor; the answer is a normal "
                 "conversion job to poll.",
                 {form_file("file"),
                  Param{"planes", ParamIn::FormText, ParamType::Text, false, "[]",
                        "JSON array of {point,normal} cut planes."},
                  Param{"labels", ParamIn::FormText, ParamType::Text, false, "",
                        "JSON array of per-face part labels (optional)."},
                  Param{"name", ParamIn::Query, ParamType::Text, false, nullptr}},
                 BodyKind::Form, [&app](RouteCall& call) { return paint_endpoint(call, app); }));
  table.add(post("/jobs/{job_id}/segment-apply", 200, "segment_apply_endpoint",
                 "Apply a confirmed segmentation plan to a segment job -> convert.", {job_id_param()},
                 BodyKind::JsonObject, [&app](RouteCall& call) { return segment_apply_endpoint(call, app); }));
  table.add(post("/jobs/{job_id}/paint-apply", 200, "paint_apply_endpoint",
                 "Re-cut a stored monolith with refined planes/labels (no re-upload).\n\n"
                 "The body holds either \"planes\" (cut planes) or \"labels\" (one part label per triangle); the file "
                 "stored by the earlier job is reused.",
                 {job_id_param()}, BodyKind::JsonObject,
                 [&app](RouteCall& call) { return paint_apply_endpoint(call, app); }));
}

void add_edit_routes(RouteTable& table, AppContext& app) {
  table.add(post("/jobs/{job_id}/apply", 200, "apply_endpoint", "", {job_id_param(), form_file("file")},
                 BodyKind::Form, [&app](RouteCall& call) { return apply_endpoint(call, app); }));
  table.add(post("/jobs/{job_id}/motion", 200, "motion_endpoint",
                 "Apply in-viewer motion-captured limits/intent and re-export (Phase 1).", {job_id_param()},
                 BodyKind::JsonObject, [&app](RouteCall& call) { return motion_endpoint(call, app); }));
  table.add(post("/jobs/{job_id}/joints/set", 200, "set_joint_endpoint",
                 "Add/retype a joint or mark it actuated from the 'Add' panel, then re-export.", {job_id_param()},
                 BodyKind::JsonObject, [&app](RouteCall& call) { return set_joint_endpoint(call, app); }));
  table.add(post("/jobs/{job_id}/sensors/add", 200, "add_sensor_endpoint",
                 "Mount a Gazebo lidar/camera/imu on a link; splice it into the URDF.", {job_id_param()},
                 BodyKind::JsonObject, [&app](RouteCall& call) { return add_sensor_endpoint(call, app); }));
  table.add(post("/jobs/{job_id}/motion/trajectory", 200, "motion_trajectory_endpoint",
                 "Solve corrected axis/type/limits from captured free-drag poses (Phase 2).", {job_id_param()},
                 BodyKind::JsonObject, [&app](RouteCall& call) { return motion_trajectory_endpoint(call, app); }));
  table.add(Route{"GET", "/jobs/{job_id}/queue", 200, "review_queue",
                  "Active-learning review queue: ranked joints + instance groups + auto set.", {job_id_param()},
                  BodyKind::None, [&app](RouteCall& call) { return queue_endpoint(call, app); }});
  table.add(Route{"GET", "/jobs/{job_id}/wizard", 200, "review_wizard",
                  "Guided fix wizard: the few high-impact joints with suggestions + actions.", {job_id_param()},
                  BodyKind::None, [&app](RouteCall& call) { return wizard_endpoint(call, app); }});
  table.add(post("/jobs/{job_id}/bulk", 200, "bulk_edit",
                 "Apply a bulk operator to the job's review doc (saved for a later apply).",
                 {job_id_param(),
                  Param{"operator", ParamIn::Query, ParamType::Text, true, nullptr,
                        "merge_fasteners | set_wheels_continuous | collapse_coaxial_duplicates | propagate_instances"},
                  Param{"source_child", ParamIn::Query, ParamType::Text, false, nullptr, "for propagate_instances"}},
                 BodyKind::None, [&app](RouteCall& call) { return bulk_endpoint(call, app); }));
  table.add(post("/jobs/{job_id}/ik", 200, "ik_endpoint",
                 "Solve IK for the job's URDF.\n\nBody: {\"target\": [x, y, z]} in world metres.",
                 {job_id_param()}, BodyKind::JsonObject, [&app](RouteCall& call) { return ik_endpoint(call, app); }));
  table.add(post("/jobs/{job_id}/reorient", 200, "reorient_endpoint",
                 "Manually rotate the robot's up-axis (viewer 'flip'/'rotate') + re-export.",
                 {job_id_param(),
                  Param{"axis", ParamIn::Query, ParamType::Text, true, nullptr, "Rotation axis: x, y, or z."},
                  Param{"degrees", ParamIn::Query, ParamType::Number, false, 90.0,
                        "Angle in degrees (e.g. 90, -90, 180)."}},
                 BodyKind::None, [&app](RouteCall& call) { return reorient_endpoint(call, app); }));
  table.add(Route{"GET", "/jobs/{job_id}/simulate", 200, "simulate_job",
                  "Live physics re-sim of the job's current URDF (per-joint pass/fail).", {job_id_param()},
                  BodyKind::None, [&app](RouteCall& call) { return simulate_endpoint(call, app); }});
}

}  // namespace vantorel::service::http
