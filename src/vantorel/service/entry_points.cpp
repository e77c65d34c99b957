#include "vantorel/service/entry_points.h"

#include "vantorel/errors.h"
#include "vantorel/pipeline/convert.h"

namespace vantorel::service {
namespace {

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

fs::path path_arg(const Json& args, std::size_t i) { return fs::path(args.at(i).get<std::string>()); }

Json result_json(const ConversionResult& result) {
  Json j;
  to_json(j, result);
  return j;
}

template <typename Member>
const Member& require(const Member& member, const char* entry) {
  if (!member) throw errors::NotAvailableError(std::string(entry) + " is not available in this build");
  return member;
}

template <typename T>
std::optional<T> optional_arg(const Json& kwargs, const char* key) {
  const auto found = kwargs.find(key);
  if (found == kwargs.end() || found->is_null()) return std::nullopt;
  return found->get<T>();
}

}  // namespace

EntryPoints default_entry_points() {
  EntryPoints points;
  points.convert = [](const fs::path& input, const fs::path& out_dir, const PipelineOptions& options) {
    return pipeline::convert(input, out_dir, options);
  };
  points.convert_monolith_auto = [](const fs::path& input, const fs::path& out_dir, const PipelineOptions& options,
                                    int /*max_cuts*/) { return pipeline::convert(input, out_dir, options); };
  return points;
}

ConversionCall convert_call(const fs::path& input, const fs::path& out_dir, const PipelineOptions& options) {
  ConversionCall call{"convert", Json::array({input.string(), out_dir.string(), options_json(options)})};
  if (options.auto_segment_monolith) {
    call.entry = "convert_monolith_auto";
    call.kwargs = {{"max_cuts", DEFAULT_MAX_CUTS}};
  }
  return call;
}

ConversionCall onshape_call(const std::string& url, const fs::path& out_dir, const PipelineOptions& options) {
  return {"convert_onshape", Json::array({url, out_dir.string(), options_json(options)})};
}

ConversionCall multipose_call(const fs::path& pose_a, const fs::path& pose_b, const fs::path& out_dir,
                              const PipelineOptions& options) {
  return {"convert_multipose",
          Json::array({pose_a.string(), pose_b.string(), out_dir.string(), options_json(options)})};
}

ConversionCall paint_call(const fs::path& input, const fs::path& out_dir, const PipelineOptions& options,
                          const std::optional<std::vector<std::int64_t>>& labels,
                          const std::optional<std::vector<Json>>& planes) {
  return {"convert_boundary_painted", Json::array({input.string(), out_dir.string(), options_json(options)}),
          Json{{"labels", labels ? Json(*labels) : Json(nullptr)}, {"planes", planes ? Json(*planes) : Json(nullptr)}}};
}

security::IsolatedEntries isolated_entries(const EntryPoints& points) {
  security::IsolatedEntries entries;
  entries["convert"] = [points](const Json& args, const Json&) {
    return result_json(
        require(points.convert, "convert")(path_arg(args, 0), path_arg(args, 1), options_from(args.at(2))));
  };
  entries["convert_monolith_auto"] = [points](const Json& args, const Json& kwargs) {
    const int max_cuts = optional_arg<int>(kwargs, "max_cuts").value_or(DEFAULT_MAX_CUTS);
    return result_json(require(points.convert_monolith_auto, "convert_monolith_auto")(
        path_arg(args, 0), path_arg(args, 1), options_from(args.at(2)), max_cuts));
  };
  entries["convert_onshape"] = [points](const Json& args, const Json&) {
    return result_json(require(points.convert_onshape, "convert_onshape")(args.at(0).get<std::string>(),
                                                                          path_arg(args, 1), options_from(args.at(2))));
  };
  entries["convert_multipose"] = [points](const Json& args, const Json&) {
    return result_json(require(points.convert_multipose, "convert_multipose")(
        path_arg(args, 0), path_arg(args, 1), path_arg(args, 2), options_from(args.at(3))));
  };
  entries["convert_boundary_painted"] = [points](const Json& args, const Json& kwargs) {
    return result_json(require(points.convert_boundary_painted, "convert_boundary_painted")(
        path_arg(args, 0), path_arg(args, 1), options_from(args.at(2)),
        optional_arg<std::vector<std::int64_t>>(kwargs, "labels"), optional_arg<std::vector<Json>>(kwargs, "planes")));
  };
  return entries;
}

}  // namespace vantorel::service
