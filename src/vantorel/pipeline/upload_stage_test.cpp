/*
 * Builds an assembly of two boxes joined by one revolute joint, hands it to collect_uploads with a
 * temporary directory as the output, then loads the corpus file written there. The row read back
 * must carry the input path and the joint's type.
 */
#include <gtest/gtest.h>

#include "test_support/meshes.h"
#include "test_support/test_support.h"
#include "vantorel/corpus/training/uploads.h"
#include "vantorel/pipeline/shared_tail.h"
#include "vantorel/pipeline/stages.h"

namespace vantorel::pipeline {
namespace {

// The conversion's tail feeds its joints into the corpus of its own output
// directory through the default stages.
TEST(UploadStage, ConversionTailRecordsIntoTheOutputDirectory) {
  const test_support::TempDir out;
  Parts parts(2);
  for (int i = 0; i < 2; ++i) {
    const mesh::TriMesh m = test_support::box_mesh(models::Vec3::Ones(), models::Vec3(i, 0, 0));
    parts[i].mesh.name = i == 0 ? "base" : "lid";
    parts[i].mesh.vertices = m.vertices;
    parts[i].mesh.faces = m.faces;
  }
  Joints joints(1);
  // Parent and child refer to the parts by the mesh names set above, so a renamed part needs the
  // same change here.
  joints[0].parent = "base";
  joints[0].child = "lid";
  joints[0].kind = models::JointKind::REVOLUTE;
  joints[0].axis = models::Vec3::UnitY();
  collect_uploads("in/box.stl", "box", parts, joints, out.path());
  const std::vector<Json> rows = corpus::training::load_upload_corpus(out.path() / "dataset" / "upload_corpus.jsonl");
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0]["source_input"], "in/box.stl");
  EXPECT_EQ(rows[0]["label_type"], "revolute");
}

}  // namespace
}  // namespace vantorel::pipeline
