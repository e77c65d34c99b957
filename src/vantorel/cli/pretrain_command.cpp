/*
 * Pretrains a point-cloud encoder from an .npz archive: it picks the point array, cuts it down to
 * coordinates, passes it to the masked pretraining and prints the cloud count and reconstruction
 * loss. A command line that yields no arguments returns the parser's status, an archive without a
 * point array returns 1, and an unreadable archive leaves as an exception.
 */
#include "vantorel/cli/pretrain_command.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "vantorel/cli/argparse.h"
#include "vantorel/ml/pretrain.h"
#include "vantorel/util/npz.h"
#include "vantorel/util/pyformat.h"

namespace vantorel::cli {

int pretrain_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err) {
  int status = 0;
  const ParserSpec spec{
      "vantorel-pretrain",
      "",
      {text_option({"--npz"}, std::string("out/corpus/pointclouds.npz"),
                        "point clouds (.npz with a 'points' / 'clouds' array)"),
       text_option({"--out"}, std::string("out/corpus/models/pointnet_pretrained.pt"), std::nullopt),
       int_option({"--epochs"}, 30, std::nullopt)}};
  const std::optional<Args> parsed = parse_or_report(spec, argv, out, err, status);
  if (!parsed) return status;
  const std::string npz_path = parsed->text("npz");
  util::npz::Members members;
  try {
    members = util::npz::read_npz(npz_path);
  } catch (const std::exception& e) {
    // Rethrown with the path in front, since the reader's own message need not name the file.
    throw std::runtime_error("cannot read the point archive " + util::py_repr_str(npz_path) + ": " + e.what());
  }
  const util::npz::NpyArray* chosen = nullptr;
  // The order is a preference: "points" wins over "clouds" wherever they stand in the archive. The
  // chosen pointer refers into members, which must therefore stay unchanged while it is used.
  for (const char* name : {"points", "clouds", "node_points"}) {
    const auto it = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == name; });
    if (it != members.end()) {
      chosen = &it->second;
      break;
    }
  }
  if (chosen == nullptr) {
    Json keys = Json::array();
    for (const auto& [name, array] : members) keys.push_back(name);
    out << "[ERR] no point array in " << npz_path << " (keys: " << util::py_repr(keys) << ")\n" << std::flush;
    return 1;
  }
  std::vector<double> values = util::npz::as_doubles(*chosen);
  std::vector<std::int64_t> shape = chosen->shape;
  // The corpus archive keeps a parent/child flag after x y z: the clouds are
  // the coordinates alone.
  if (shape.size() == 3 && shape[2] == 4) {
    std::vector<double> xyz;
    xyz.reserve(values.size() / 4 * 3);
    // For shape {1, 2, 4} the 8 values become 6: indices 0, 1, 2 and 4, 5, 6 are kept. Writing the
    // bound as i + 3 < size avoids the unsigned wrap that size - 3 would have on an empty array.
    for (std::size_t i = 0; i + 3 < values.size(); i += 4) xyz.insert(xyz.end(), {values[i], values[i + 1], values[i + 2]});
    values = std::move(xyz);
    // The shape has to shrink together with the values, or the two would disagree on the element
    // count.
    shape[2] = 3;
  }
  const ml::PretrainResult r = ml::pretrain_encoder_masked(ml::as_point_clouds(values, shape), parsed->text("out"),
                                                   parsed->integer("epochs"));
  out << "[OK] pretrained encoder on " << r.n_clouds << " clouds, recon_loss=" << util::format_fixed(r.recon_loss, 4)
      << " -> " << r.out.string() << "\n"
      << std::flush;
  return 0;
}

}  // namespace vantorel::cli
