/*
 * Runs the command on a temporary folder holding one small cart document and its URDF, and
 * compares the printed report in full. It then swaps the URDF for one that cannot take the sensor,
 * to reach the failing status, and ends with a call without arguments.
 */
#include "vantorel/cli/review_tools_command.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "test_support/test_support.h"
#include "vantorel/review/document.h"
#include "vantorel/util/files.h"

namespace vantorel::cli {
namespace {

// Axis and origin are the same for each row, so joints under one parent lie on one line in space.
// The rows differ only in the arguments.
review::JointReview row(std::string parent, std::string child, std::string kind, double confidence) {
  review::JointReview r;
  r.parent = std::move(parent);
  r.child = std::move(child);
  r.kind = std::move(kind);
  r.confidence = confidence;
  r.axis = std::vector<double>{0, 0, 1};
  r.origin_xyz = r.origin_rpy = {0, 0, 0};
  return r;
}

TEST(ReviewToolsCommand, FiguresPerDocumentAndALidarSplice) {
  test_support::TempDir tmp;
  review::ReviewDocument doc;
  doc.robot_name = "cart";
  doc.joints = {row("base", "wheel_1", "revolute", 0.9), row("base", "wheel_2", "revolute", 0.95),
                row("base", "bolt_M3", "revolute", 0.5)};
  // Only wheel_1 has the status "auto", in line with the single accept-all row expected below;
  // wheel_2 has no decision at all.
  doc.gate_summary = Json{{"decisions",
                           {{{"parent", "base"}, {"child", "wheel_1"}, {"status", "auto"}},
                            {{"parent", "base"}, {"child", "bolt_M3"}, {"status", "review"}}}}};
  review::save(doc, tmp.path() / "a/cart.review.json");
  util::write_text_file(tmp.path() / "a/cart.urdf", "<robot name=\"cart\"><link name=\"base\"/></robot>");
  std::ostringstream out, err;
  EXPECT_EQ(review_tools_main(std::vector<std::string>{tmp.path().string()}, out, err), 0) << err.str();
  EXPECT_EQ(out.str(),
            "cart: rows 3, top priority 1.7, accept-all 1, wizard steps 1, template serial_arm, fasteners 1, "
            "wheels 2, coaxial 2, instance groups 1 (propagation 1), lidar ok\n"
            "total: 1 document(s), 3 row(s), 1 in accept-all, 1 wizard step(s), 0 lidar failure(s)\n");

  // The document stays as it was and only the URDF is replaced, so the change of status from 0 to
  // 1 comes from the lidar check.
  util::write_text_file(tmp.path() / "a/cart.urdf", "<robot name=\"cart\"/>");  // nowhere to splice
  std::ostringstream again;
  EXPECT_EQ(review_tools_main(std::vector<std::string>{tmp.path().string()}, again, err), 1);
  EXPECT_NE(again.str().find("lidar not spliced"), std::string::npos);
  EXPECT_EQ(review_tools_main(std::vector<std::string>{}, out, err), 2);
}

}  // namespace
}  // namespace vantorel::cli
