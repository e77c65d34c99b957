#include "vantorel/security/upload.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vantorel::security {
namespace {

constexpr const char* kAllowed =
    "['.3mf', '.dae', '.glb', '.gltf', '.iges', '.igs', '.obj', '.off', '.ply', '.step', "
    "'.stl', '.stp']";

// The refusal's code and message, or "ok:<suffix>".
std::string outcome(const std::string& name, const std::string& data, double max_mb = DEFAULT_MAX_UPLOAD_MB) {
  try {
    return "ok:" + validate_upload(name, data, max_mb);
  } catch (const errors::VantorelError& error) {
    return std::string(error.code()) + ":" + error.message();
  }
}

TEST(ValidateUpload, ChecksRunInOrder) {
  EXPECT_EQ(outcome("virus.exe", ""), "empty_input:'virus.exe' is empty.");
  EXPECT_EQ(outcome("virus.exe", std::string(52428801, 'x')),
            "input_too_large:'virus.exe' is 50 MB, over the 50 MB upload ceiling.");
  EXPECT_EQ(outcome("virus.exe", "MZ"),
            std::string("unsupported_input:Unsupported upload '.exe'. Supported: ") + kAllowed + ".");
  EXPECT_EQ(outcome("part.stl", "hello"),
            "upload_rejected:'part.stl' does not look like a valid .stl file (content/extension mismatch). "
            "Re-export it from your CAD tool.");
}

TEST(ValidateUpload, CeilingIsInclusiveAndBothSizesAreRounded) {
  // A binary STL: its header holds zero bytes.
  const std::string at_ceiling(52428800, '\0');
  EXPECT_EQ(outcome("part.stl", at_ceiling), "ok:.stl");
  EXPECT_EQ(outcome("f", at_ceiling + "x"), "input_too_large:'f' is 50 MB, over the 50 MB upload ceiling.");
  EXPECT_EQ(outcome("f", "x", 0.0), "input_too_large:'f' is 0 MB, over the 0 MB upload ceiling.");
  // Half-to-even: 2.5 MB over a 1.5 MB ceiling reads 2 and 2.
  EXPECT_EQ(outcome("f", std::string(2621440, 'x'), 1.5), "input_too_large:'f' is 2 MB, over the 2 MB upload ceiling.");
}

TEST(ValidateUpload, SuffixComesFromTheLastComponentOnly) {
  const std::string solid = "solid x\n";
  struct Case {
    std::string name, expected;
  };
  const std::vector<Case> cases = {
      {"PART.STL", "ok:.stl"},
      {"dir/sub/part.obj", "ok:.obj"},
      {"a.b/part", "unsupported_input:Unsupported upload ''. Supported: " + std::string(kAllowed) + "."},
      {"model.stl.gz", "unsupported_input:Unsupported upload '.gz'. Supported: " + std::string(kAllowed) + "."},
      {".stl", "unsupported_input:Unsupported upload ''. Supported: " + std::string(kAllowed) + "."},
      {"part.", "unsupported_input:Unsupported upload ''. Supported: " + std::string(kAllowed) + "."},
      {"", "unsupported_input:Unsupported upload ''. Supported: " + std::string(kAllowed) + "."},
      {"dir/part.stl/.", "ok:.stl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // OBJ text is also a valid start for the OBJ case; STL text for the rest.
    EXPECT_EQ(outcome(c.name, c.name.ends_with(".obj") ? "# obj\nv 0 0 0\n" : solid), c.expected);
  }
  // The messages show the name as given.
  EXPECT_EQ(outcome("dir/sub/part.obj", "garbage"),
            "upload_rejected:'dir/sub/part.obj' does not look like a valid .obj file (content/extension mismatch). "
            "Re-export it from your CAD tool.");
}

TEST(ValidateUpload, ContentTablePerSuffix) {
  struct Case {
    std::string suffix, head;
    bool accepted;
  };
  const std::string blanks(256, ' ');
  std::string iges_column(80, ' ');
  iges_column[72] = 'S';
  const std::vector<Case> cases = {
      {".stl", "\n\n  SOLID cube\n", true},
      {".stl", std::string("binary\0header", 13), true},
      {".stl", "just text", false},
      {".stl", blanks + "solid", false},  // the text view is empty past 256 blanks
      {".step", "ISO-10303-21;\nHEADER;", true},
      {".stp", "/* a step file */", true},
      {".step", "  iso-10303", true},
      {".step", "plain words", false},
      {".igs", "S0000001", true},
      {".iges", "this is an iges file", true},
      {".igs", iges_column, true},
      {".igs", iges_column.substr(0, 72), false},
      {".obj", "v 1 2 3", true},
      {".obj", "v\t1 2 3", false},
      {".obj", "\n\nusemtl red", true},
      {".obj", "mtllib a.mtl", true},
      {".ply", "PLY\nformat ascii 1.0", true},
      {".ply", "plx", false},
      {".off", "COFF\n", true},
      {".off", "# comment", true},
      {".off", "of", false},
      {".gltf", "  {\"asset\": {}}", true},
      {".gltf", "\xEF\xBB\xBF{\"asset\": {}}", false},  // a byte-order mark is no white space
      {".glb", "glTF\x02", true},
      {".glb", " glTF", false},
      {".dae", "<?xml version=\"1.0\"?>", true},
      {".dae", "<Collada>", true},
      {".dae", std::string(300, 'x') + "<COLLADA", true},
      {".dae", std::string(300, 'x') + "<collada", false},
      {".3mf", std::string("PK\x03\x04", 4), true},
      {".3mf", std::string(" PK\x03\x04", 5), false},
      {".exe", "MZ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suffix + " / " + c.head.substr(0, 40));
    EXPECT_EQ(looks_like(c.suffix, c.head), c.accepted);
  }
  EXPECT_TRUE(looks_like(".STL", "solid"));
}

TEST(ValidateUpload, RejectedUploadIsAnUnsupportedInput) {
  try {
    validate_upload("part.glb", "not a glb");
    FAIL() << "accepted";
  } catch (const errors::UnsupportedInputError& error) {
    EXPECT_STREQ(error.code(), "upload_rejected");
    EXPECT_EQ(error.http_status(), 415);
    EXPECT_NE(dynamic_cast<const UploadRejected*>(&error), nullptr);
    EXPECT_EQ(error.to_dict()["error"], "upload_rejected");
  }
}

}  // namespace
}  // namespace vantorel::security
