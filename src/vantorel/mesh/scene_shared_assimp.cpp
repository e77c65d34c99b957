// What both reads of a scene share, ours of a plain binary glTF and the
// importer's of anything else. Kept apart from both, with nothing of the
// importer's, since the worker links our read alone and opens the
// importer's side as a module when it first needs it.

#include <charconv>
#include <string>
#include <vector>

#include "vantorel/mesh/reader_worker.h"
#include "vantorel/mesh/scene_colour.h"
#include "vantorel/mesh/scene_read.h"
#include "vantorel/mesh/trimesh.h"
#include "vantorel/util/utf8.h"

namespace vantorel::mesh {

void refuse_read(const std::string& file_name, const std::string& why) {
  throw MeshError(util::clip_text("cannot read mesh file '" + file_name + "': " + why, kMaxReaderMessageBytes));
}

std::size_t NodeAncestry::below(std::size_t above, const std::string& name, bool assembly) {
  const std::string own = assembly ? assemblies_[above].claim(name) : name;
  entries_.push_back(Entry{above, own, entries_.at(above).bytes + own.size() + 1});
  return entries_.size() - 1;
}

void NodeAncestry::attach(Json& table, const std::vector<std::size_t>& of_row) const {
  std::uint64_t total = 0;
  for (const std::size_t a : of_row) {
    total += entries_.at(a).bytes;
    if (total > kMaxAncestorBytes) return;
  }
  std::vector<const std::string*> names;
  for (std::size_t r = 0; r < of_row.size(); ++r) {
    names.clear();
    for (std::size_t a = of_row[r]; a != kTop; a = entries_[a].parent) names.push_back(&entries_[a].name);
    Json above = Json::array();
    for (auto it = names.rbegin(); it != names.rend(); ++it) above.push_back(**it);
    table.at(r).push_back(std::move(above));
  }
}

double as_written(float value) {
  char text[32];
  const auto printed = std::to_chars(text, text + sizeof text, value);
  double out = value;
  std::from_chars(text, printed.ptr, out);
  return out;
}

}  // namespace vantorel::mesh
