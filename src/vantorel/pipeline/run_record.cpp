/*
 * Builds, writes and reads back the JSON list of what one run left in its folder.
 * outputs_written() looks on disk for each candidate output and hashes the files, and
 * write_run_record() adds the record's own entry and serializes through to_json().
 * read_run_record() reverses that, keeping "no file" (none) apart from "bad file"
 * (RunRecordError). add_to_run_record() chains the two to amend a record already on disk, so a
 * change to the written form has to be matched in the reader.
 */
#include "vantorel/pipeline/run_record.h"

#include <algorithm>

#include <fstream>
#include <system_error>

#include "vantorel/export/sim/mjcf.h"
#include "vantorel/util/files.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/sha256.h"

namespace vantorel::pipeline {
namespace {

namespace fs = std::filesystem;

// The link itself is queried, not its target, so a dangling symlink still counts as there. The
// error code overload keeps a failed query from throwing.
bool is_there(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec));
}

// `path` relative to `dir` in generic form; a path outside it (a writer
// that put a file elsewhere) by its file name alone.
std::string relative_text(const fs::path& path, const fs::path& dir) {
  const fs::path relative = path.lexically_normal().lexically_relative(dir.lexically_normal());
  const std::string text = relative.generic_string();
  // With dir "/out", "/out/meshes/arm" gives "meshes/arm", while "/else/arm.sdf" gives
  // "../else/arm.sdf" and is cut to "arm.sdf". The text is empty when one path is absolute and the
  // other relative, and "." when both are the same folder.
  if (text.empty() || text == "." || text.starts_with("..")) return path.filename().generic_string();
  return text;
}

}  // namespace

// The first match wins. The pointer goes into `written`, so it holds only until that vector
// changes or the record dies.
const WrittenOutput* RunRecord::find(std::string_view what) const {
  for (const WrittenOutput& output : written) {
    if (output.what == what) return &output;
  }
  return nullptr;
}

PipelineOptions as_written(PipelineOptions options, const std::vector<WrittenOutput>& written) {
  // Whatever the caller had set is overwritten, even an explicit choice: the entries alone decide.
  options.export_moveit = std::any_of(written.begin(), written.end(),
                                      [](const WrittenOutput& output) { return output.what == "moveit"; });
  return options;
}

fs::path run_record_path(const fs::path& out_dir, const std::string& robot_name) {
  return util::contained_path(out_dir, robot_name + ".run.json");
}

std::vector<WrittenOutput> outputs_written(const models::ConversionResult& result, const fs::path& dir) {
  std::vector<WrittenOutput> written;
  const auto add = [&](const char* what, const fs::path& path) {
    // A path set in the result is no proof that its writer ran, so absent ones are dropped here. A
    // folder "meshes/arm" is listed as "meshes/arm/" with no digest; a file whose digest comes
    // back empty is still listed.
    if (!is_there(path)) return;
    const bool folder = is_folder(path);
    written.push_back({what, relative_text(path, dir) + (folder ? "/" : ""), folder ? "" : file_digest(path)});
  };
  const auto add_set = [&](const char* what, const std::optional<fs::path>& path) {
    if (path) add(what, *path);
  };
  add("urdf", result.urdf_path);
  add("meshes", result.mesh_dir);
  add_set("sdf", result.sdf_path);
  add_set("world", result.world_path);
  add_set("mjcf", result.mjcf_path);
  // The result has no field for the scene, so its path is derived from the MJCF's and tried only
  // when that one is set.
  if (result.mjcf_path) add("scene", exporters::scene_path(*result.mjcf_path));
  add_set("usd", result.usd_path);
  add_set("drake", result.drake_path);
  add_set("ros2", result.ros2_package_path);
  add_set("moveit", result.moveit_config_path);
  // The records beside the URDF go by the file names their writers give them;
  // a URDF the result places outside `dir` leaves them in `dir` itself.
  const fs::path urdf_folder = result.urdf_path.parent_path();
  // A URDF directly in `dir` gives "." and one in a subfolder gives "sub"; both keep the URDF's
  // own folder. Empty or ".." text means it lies outside.
  const std::string from_dir = urdf_folder.lexically_normal().lexically_relative(dir.lexically_normal()).generic_string();
  const fs::path beside = from_dir.empty() || from_dir.starts_with("..") ? dir : urdf_folder;
  const std::string& robot = result.robot_name;
  const std::pair<const char*, std::string> records[] = {
      {"package", robot + ".zip"},           {"review", robot + ".review.json"},
      {"provenance", robot + ".provenance.json"}, {"simspec", robot + ".simspec.json"},
      {"names", robot + ".names.json"},      {"original", robot + ".original.glb"},
      {"drive", robot + "_diff_drive.yaml"}, {"dataset", "dataset"}};
  // A bare "arm.urdf" with `dir` "." has an empty parent path, which is passed on as ".".
  for (const auto& [what, name] : records) add(what, util::contained_path(beside.empty() ? fs::path(".") : beside, name));
  return written;
}

std::string file_digest(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  util::Sha256 digest;
  std::vector<char> buffer(1 << 16);
  // The last, short read sets the fail bit but still delivers bytes, hence the gcount() test. A
  // file of 70000 bytes is hashed as 65536 and then 4464; the third read yields 0 and ends the
  // loop. An empty file gets the digest of no bytes, not an empty string.
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
  }
  // End of file also sets the fail bit, so only bad() tells a real read error, where a digest of
  // part of the file would mislead.
  return in.bad() ? std::string() : digest.hex_digest();
}

std::vector<finish::SparedPair> cut_apart_of(const models::ConversionResult& result) {
  std::vector<finish::SparedPair> out;
  for (const Json& entry : result.cut_apart) {
    try {
      out.push_back(entry.get<finish::SparedPair>());
    } catch (const Json::exception&) {
      // Not a pair the finish wrote; nothing to cut again by it.
    }
  }
  return out;
}

Json to_json(const RunRecord& record) {
  Json written = Json::array();
  for (const WrittenOutput& output : record.written) {
    Json entry{{"what", output.what}, {"path", output.path}};
    // Empty values leave their key out, here and for "cut_apart" below; the reader fills in the
    // same empty defaults.
    if (!output.sha256.empty()) entry["sha256"] = output.sha256;
    written.push_back(std::move(entry));
  }
  Json options;
  to_json(options, record.options);
  Json out{{"schema", kRunRecordSchema},
           {"robot_name", record.robot_name},
           {"options", std::move(options)},
           {"written", std::move(written)}};
  if (!record.cut_apart.empty()) out["cut_apart"] = record.cut_apart;
  return out;
}

fs::path write_run_record(RunRecord record, const fs::path& dir) {
  const fs::path path = run_record_path(dir, record.robot_name);
  // `record` is a copy, so the caller's list does not gain this entry. It carries no digest
  // because the file cannot contain its own hash. A record that already lists "run" would list it
  // twice.
  record.written.push_back({"run", path.filename().generic_string()});
  util::write_file_atomic(path, util::json_dumps(to_json(record), {.indent = 2}) + "\n");
  return path;
}

RunRecordError unreadable_run_record(const fs::path& path, const std::string& why) {
  return RunRecordError("run record '" + path.string() + "' cannot be read: " + why);
}

std::optional<RunRecord> read_run_record(const fs::path& path) {
  if (!is_there(path)) return std::nullopt;
  const auto refuse = [&](const std::string& why) { return unreadable_run_record(path, why); };
  std::optional<Json> doc;
  try {
    doc = util::json_loads(util::read_text_file(path));
  } catch (const std::exception& e) {
    throw refuse(e.what());
  }
  // The object test has to come first: value() throws on any other JSON type, and this line stands
  // outside the try blocks. A missing schema reads as null and so is refused too.
  if (!doc->is_object() || doc->value("schema", Json()) != Json(kRunRecordSchema)) {
    throw refuse("it is no " + std::string(kRunRecordSchema) + " document");
  }
  RunRecord record;
  try {
    record.robot_name = doc->value("robot_name", std::string());
    // Only the options this build knows: a record written by another
    // version still tells which outputs there were.
    Json known = Json::object();
    const Json options = doc->value("options", Json::object());
    for (const OptionField& field : option_fields()) {
      if (const auto it = options.find(std::string(field.name)); it != options.end()) known[std::string(field.name)] = *it;
    }
    // Filtering drops unknown names only. A known option of the wrong type, such as "export_sdf":
    // "yes", still throws and the whole record is refused.
    from_json(known, record.options);
    for (const Json& output : doc->value("written", Json::array())) {
      std::string digest = output.value("sha256", std::string());
      // A malformed digest costs only the digest, whereas a missing "what" or "path" makes at()
      // throw below and refuses the record.
      if (!util::is_sha256_hex(digest)) digest.clear();
      record.written.push_back(
          {output.at("what").get<std::string>(), output.at("path").get<std::string>(), std::move(digest)});
    }
    record.cut_apart = doc->value("cut_apart", Json::array()).get<std::vector<finish::SparedPair>>();
  } catch (const std::exception& e) {
    throw refuse(e.what());
  }
  return record;
}

void add_to_run_record(const fs::path& out_dir, const std::string& robot_name, WrittenOutput output) {
  try {
    const fs::path path = run_record_path(out_dir, robot_name);
    std::optional<RunRecord> record = read_run_record(path);
    if (!record) return;
    // "run" goes as well because write_run_record() appends it again: urdf, run plus a report
    // becomes urdf, report, run.
    std::erase_if(record->written, [&](const WrittenOutput& w) { return w.what == output.what || w.what == "run"; });
    // Replaces any digest the caller put in `output`; its path is taken relative to `out_dir`.
    output.sha256 = file_digest(util::contained_path(out_dir, output.path));
    record->written.push_back(std::move(output));
    write_run_record(std::move(*record), out_dir);
  } catch (const std::exception&) {
    // The record keeps what the run itself wrote.
  }
}

}  // namespace vantorel::pipeline
