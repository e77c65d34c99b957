// What both reads of a scene share, ours of a plain binary glTF and the
// importer's of anything else. Kept apart from both, with nothing of the
// importer's, since the worker links our read alone and opens the
// importer's side as a module when it first needs it.

#include <charconv>
#include <string>

#include "vantorel/mesh/reader_worker.h"
#include "vantorel/mesh/scene_colour.h"
#include "vantorel/mesh/scene_read.h"
#include "vantorel/mesh/trimesh.h"
#include "vantorel/util/utf8.h"

namespace vantorel::mesh {

void refuse_read(const std::string& file_name, const std::string& why) {
  throw MeshError(util::clip_text("cannot read mesh file '" + file_name + "': " + why, kMaxReaderMessageBytes));
}

double as_written(float value) {
  char text[32];
  const auto printed = std::to_chars(text, text + sizeof text, value);
  double out = value;
  std::from_chars(text, printed.ptr, out);
  return out;
}

}  // namespace vantorel::mesh
