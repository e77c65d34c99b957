/*
 * Runs the README table parser on one crafted file whose rows each bend the format differently,
 * and tests tag stripping on its own. The expected list checks order, overwriting and the way
 * short rows swallow their successors.
 */
#include "vantorel/corpus/readme.h"

#include <gtest/gtest.h>

#include "test_support/test_support.h"

namespace vantorel::corpus {
namespace {

using Entries = std::vector<std::pair<std::string, ReadmeLabels>>;

TEST(ReadmeMetadata, RowsLinksAndLazyMatching) {
  test_support::TempDir dir;
  const auto readme = dir.write("README.md",
                                "<table><tr><th>h</th></tr>\r\n"
                                "<tr><td><b> Arm </b></td><td>v1</td><td>1 <a href=\"urdf_files\\a.urdf\">x</a>"
                                "<a href=\"b.urdf\">y</a></td><td>arm</td><td>Acme\xff</td></tr>\n"
                                "<tr><td>Two\nlines</td><td>v</td><td><a href=\" b.urdf\"></a><a href=\"\"></a>"
                                "<a href='q.urdf'></a></td><td><i> </i></td><td>M</td></tr>\n"
                                "<tr><td>Again</td><td>v2</td><td><a href=\"b.urdf\"></a></td><td>t</td><td>N</td><td>"
                                "extra</td></tr>\n"
                                "<tr><td>Short</td><td>s</td><td><a href=\"s.urdf\"></a></td><td>t</td></tr>\n"
                                "<tr><td>Next</td><td>n</td><td><a href=\"n.urdf\"></a></td><td>k</td><td>m</td></tr>\n"
                                "<tr><td>A</td>\n<td>B</td><td><a href=\"gap.urdf\"></a></td><td>c</td><td>d</td></tr>"
                                "<tr><td>tail</td>");
  // The invalid byte after the maker's name is dropped when the file is read, and the padding
  // inside the bold tag is trimmed.
  const ReadmeLabels arm{"Arm", "v1", "arm", "Acme"};
  // b.urdf keeps its second place but takes the labels of the later row, while " b.urdf" with its
  // leading space is a separate target. The short row borrows cells from the next one, so n.urdf
  // ends up in a label cell and gets no entry. gap.urdf is missing because the newline between its
  // cells breaks the separator and shifts the columns. Empty and single-quoted links give no
  // target.
  EXPECT_EQ(parse_readme_metadata(readme),
            (Entries{{"urdf_files/a.urdf", arm},
                     {"b.urdf", ReadmeLabels{"Again", "v2", "t", "Nextra"}},
                     {" b.urdf", ReadmeLabels{"Two\nlines", "v", "", "M"}},
                     {"s.urdf", ReadmeLabels{"Short", "s", "t\nNext", "nkm"}}}));
  EXPECT_TRUE(parse_readme_metadata(dir.path() / "missing.md").empty());
}

TEST(ReadmeMetadata, StripTags) {
  EXPECT_EQ(strip_tags("  <b>bold</b> &amp; <a href='x'>link</a>\n"), "bold &amp; link");
  // Empty brackets and an unclosed tag are kept as text.
  EXPECT_EQ(strip_tags("<> a <b"), "<> a <b");
  // A tag runs from the first "<" to the next ">", taking an inner "<" with it.
  EXPECT_EQ(strip_tags("<a<b>c"), "c");
}

}  // namespace
}  // namespace vantorel::corpus
