#include "vantorel/ingest/step/iges_units.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vantorel::ingest::step::detail {
namespace {

// The global section of `params` (one string), cut into 72-column 'G' lines
// between a start and a directory line, as a writer lays it out.
std::string iges_text(const std::string& params) {
  std::string text = std::string(72, ' ') + "S0000001\n";
  for (std::size_t i = 0, n = 1; i < params.size(); i += 72, ++n) {
    std::string line = params.substr(i, 72);
    line.resize(72, ' ');
    text += line + "G" + std::string(6 - std::to_string(n).size(), '0') + std::to_string(n) + "\n";
  }
  return text + "     402       1       0       0       0       0       0       000000000D0000001\n";
}

// The thirteen parameters before the units flag, delimiters left empty.
std::string head() {
  return ",,31HOpen CASCADE IGES processor 7.6,13HFilename.iges,16HOpen CASCADE 7.6,"
         "31HOpen CASCADE IGES processor 7.6,32,308,15,308,15,,1.,";
}

TEST(IgesLengthUnit, TheGlobalSectionsFlagOrName) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<double> metres;
  };
  const Case cases[] = {
      {"millimetres", iges_text(head() + "2,2HMM,1,0.01,15H20270103.182018,1E-07,158.,4Hroot,,11,0;"), 0.001},
      {"inches", iges_text(head() + "1,4HINCH,1,0.01;"), 0.0254},
      {"metres", iges_text(head() + "6,1HM;"), 1.0},
      {"centimetres", iges_text(head() + "10,2HCM;"), 0.01},
      {"flag 3 names it", iges_text(head() + "3,2HFT;"), 0.3048},
      {"flag 3, a name unknown", iges_text(head() + "3,5HCUBIT;"), std::nullopt},
      {"a flag unknown", iges_text(head() + "12,2HMM;"), std::nullopt},
      // A delimiter inside a string is the string's; other delimiters are
      // the section's own.
      {"commas in strings", iges_text(",,5Ha,b;c,13HFilename.iges,3Hx,y,3Hx;y,32,308,15,308,15,,1.,1,2HIN;"), 0.0254},
      {"delimiters set", iges_text("1H//1H!/3Ha,b/13HFilename.iges/3Hx;y/1Hz/32/308/15/308/15//1./9/2HUM!"), 1e-6},
      {"too few parameters", iges_text(",,2HAB,2HCD;"), std::nullopt},
      {"no global section", "hello\n", std::nullopt},
      {"a string longer than the text", iges_text(",,99HAB;"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(iges_length_unit_metres(c.text), c.metres);
  }
}

}  // namespace
}  // namespace vantorel::ingest::step::detail
