/*
 * Runs a table of texts through markdown_text and markdown_code and compares each result with the
 * exact Markdown expected, so a change to the escaping or to the choice of fence shows up as a
 * differing string.
 */
#include "vantorel/util/markdown.h"

#include <gtest/gtest.h>

#include <string>

namespace vantorel::util {
namespace {

TEST(Markdown, ShowsTheTextAsWritten) {
  const struct {
    std::string text, prose, code;
  } cases[] = {
      {"base_link", "base\\_link", "`base_link`"},
      {"<script>x</script>", "\\<script\\>x\\</script\\>", "`<script>x</script>`"},
      {"*a* [l](u) a|b ~s~ &amp; #", "\\*a\\* \\[l\\](u) a\\|b \\~s\\~ \\&amp; \\#", "`*a* [l](u) a|b ~s~ &amp; #`"},
      {"back\\slash", "back\\\\slash", "`back\\slash`"},
      {"tick`s", "tick\\`s", "`` tick`s ``"},
      {"``two``", "\\`\\`two\\`\\`", "``` ``two`` ```"},
      {"two\nlines\r", "two lines ", "`two lines `"},
      {"ünï 日本 🤖", "ünï 日本 🤖", "`ünï 日本 🤖`"},
      {"", "", "``"},
      // A renderer strips one blank from each end of a span that has both.
      {" spaced ", " spaced ", "`  spaced  `"},
      {" lead", " lead", "` lead`"},
      {"   ", "   ", "`   `"},
  };
  for (const auto& c : cases) {
    // Names the input in a failure's output, since the two checks below sit on the same lines for
    // every row.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(markdown_text(c.text), c.prose);
    EXPECT_EQ(markdown_code(c.text), c.code);
  }
}

}  // namespace
}  // namespace vantorel::util
