#include "vantorel/util/sibling_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantorel::util {
namespace {

// Every child of one parent gets a name no sibling has, whatever names the
// file itself wrote and in whatever order.
TEST(SiblingNames, EveryChildGetsANameNoSiblingHas) {
  struct Case {
    const char* name;
    std::vector<std::string> written;
    std::vector<std::string> given;
  };
  const std::vector<Case> cases = {
      {"distinct names kept", {"base", "arm", "hand"}, {"base", "arm", "hand"}},
      {"repeats numbered", {"leg", "leg", "leg"}, {"leg", "leg #2", "leg #3"}},
      {"a written number after the repeat", {"leg", "leg", "leg #2"}, {"leg", "leg #2", "leg #2 #2"}},
      {"a written number before the repeat", {"leg #2", "leg", "leg"}, {"leg #2", "leg", "leg #3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SiblingNames siblings;
    std::vector<std::string> given;
    for (const std::string& name : c.written) given.push_back(siblings.claim(name));
    EXPECT_EQ(given, c.given);
  }
  // A name held as written is gone round, whether it comes before or after.
  SiblingNames beside_a_body;
  beside_a_body.hold("link");
  EXPECT_EQ(beside_a_body.claim("link"), "link #2");
  beside_a_body.hold("link #3");
  EXPECT_EQ(beside_a_body.claim("link"), "link #4");
}

}  // namespace
}  // namespace vantorel::util
