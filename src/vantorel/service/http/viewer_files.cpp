// GET /jobs/{job_id}/files/{path:path}. The path is joined under the job's
// resolved output folder by the one containment helper (safe_join: an
// absolute component, "..", or a link that leads out is refused with 403),
// and the file is then opened from the store root one component at a time
// without following any link, and served only when it is a regular file, so
// a link swapped in after the check leads nowhere. The job's status is not
// looked at: a running or failed job's files are served once they exist.

#include "vantorel/service/http/viewer_files.h"

#include "vantorel/security/paths.h"
#include "vantorel/service/http/routes.h"
#include "vantorel/service/job_files.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pytext.h"

namespace vantorel::service::http {
namespace fs = std::filesystem;
namespace {

constexpr const char* kOutside = "Path outside job directory.";
constexpr const char* kMissing = "File not found.";

// The path's components as a path library splits them: empty ones and "."
// dropped, a leading "/" kept as an absolute first component.
std::vector<std::optional<std::string>> split_request_path(std::string_view path) {
  std::vector<std::optional<std::string>> parts;
  if (path.starts_with('/')) parts.emplace_back("/");
  for (std::string_view rest = path; !rest.empty();) {
    const std::size_t slash = std::min(rest.find('/'), rest.size());
    const std::string_view piece = rest.substr(0, slash);
    if (!piece.empty() && piece != ".") parts.emplace_back(std::string(piece));
    rest.remove_prefix(std::min(slash + 1, rest.size()));
  }
  return parts;
}

Answer job_file(const RouteCall& call, AppContext& app) {
  const JobPtr job = known_job(app, call);
  fs::path base;
  fs::path joined;
  try {
    base = security::resolve_lenient(job->workdir() / "out");
    joined = security::safe_join(base, split_request_path(call.text("path")));
  } catch (const security::PathRefused&) {
    throw HttpError(403, kOutside);
  } catch (const std::exception&) {
    throw HttpError(404, kMissing);  // a link loop, an unreadable folder
  }
  const std::string suffix = util::ascii_lower(util::path_suffix(joined.filename().string()));
  const auto& media = viewer_media();
  const auto type = std::find_if(media.begin(), media.end(), [&](const auto& entry) { return entry.first == suffix; });
  if (type == media.end()) throw HttpError(404, kMissing);
  std::vector<std::string> names = {job->workdir().filename().string(), "out"};
  for (const fs::path& component : joined.lexically_relative(base)) names.push_back(component.string());
  std::uint64_t size = 0;
  const int fd = open_beneath(app.store->root(), names, size);
  if (fd < 0) throw HttpError(404, kMissing);
  Answer answer;
  answer.media_type = type->second;
  answer.file = std::make_shared<FileBody>(fd, size);
  return answer;
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& viewer_media() {
  static const std::vector<std::pair<std::string, std::string>> media = {
      {".urdf", "application/xml"},      {".stl", "model/stl"},       {".obj", "text/plain"},
      {".dae", "model/vnd.collada+xml"}, {".ply", "application/octet-stream"}, {".gltf", "model/gltf+json"},
      {".glb", "model/gltf-binary"}};
  return media;
}

void add_viewer_route(RouteTable& table, AppContext& app) {
  table.add(Route{"GET",
                  "/jobs/{job_id}/files/{path:path}",
                  200,
                  "job_file",
                  "Serve a single output file (URDF or mesh) for the in-browser 3D viewer.",
                  {job_id_param(), Param{"path", ParamIn::Path, ParamType::Text, true}},
                  BodyKind::None,
                  [&app](RouteCall& call) { return job_file(call, app); }});
}

}  // namespace vantorel::service::http
