// The twin check on real robots' limits: panda, solo12 and the double
// pendulum from the shared robots, each swept by sines inside its joints'
// limits for ten minutes at 100 Hz, and a copy with one planted excursion,
// every log written as JSON lines, CSV, rosbag2 SQLite, MCAP and a ROS 1 bag.
// The five forms give one report; the excursion is a limit violation whose
// suggestion the unit builder's calibration reader takes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "test_support/test_support.h"
#include "vantorel/fleet/bag_fixtures_test.h"
#include "vantorel/fleet/calibration.h"
#include "vantorel/fleet/description.h"
#include "vantorel/fleet/telemetry.h"

namespace vantorel::fleet {
namespace {

namespace fs = std::filesystem;
namespace bf = bag_fixtures;

struct Sweep {
  std::vector<std::string> names;
  std::vector<double> lows, highs;
  std::vector<std::pair<double, double>> limits;
};

// Every movable joint, swept over 90 % of its limits (a joint without
// limits over [-1, 1]).
Sweep sweep_of(const Description& d) {
  Sweep s;
  for (const JointInfo& j : d.joints) {
    if (j.type != "revolute" && j.type != "prismatic" && j.type != "continuous") continue;
    const auto [lo, hi] = j.limits.value_or(std::pair{-1.0, 1.0});
    const double mid = 0.5 * (lo + hi), half = 0.45 * (hi - lo);
    s.names.push_back(j.name);
    s.lows.push_back(mid - half);
    s.highs.push_back(mid + half);
    s.limits.push_back({lo, hi});
  }
  return s;
}

// The report without what names the log file.
Json comparable(const TwinCheckReport& r) {
  Json d = r.to_dict();
  d.erase("log");
  if (d["suggested_calibration"].is_object()) d["suggested_calibration"].erase("notes");
  return d;
}

TEST(TwinRealInput, EveryLogFormatGivesOneReport) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  const fs::path robots = shared / "robots";
  const std::vector<fs::path> urdfs = {robots / "panda_description/urdf/panda.urdf",
                                       robots / "solo_description/robots/solo12.urdf",
                                       robots / "double_pendulum_description/urdf/double_pendulum.urdf"};
  const test_support::TempDir tmp;
  for (const fs::path& urdf : urdfs) {
    SCOPED_TRACE(urdf.filename().string());
    const Sweep s = sweep_of(Description::from_urdf(urdf));
    ASSERT_FALSE(s.names.empty());
    std::vector<bf::BagMessage> clean = bf::sine_sweeps(s.names, s.lows, s.highs, 600.0, 100);
    // One sample of the last joint 0.05 past its upper limit.
    std::vector<bf::BagMessage> excursion = clean;
    excursion[30000].positions.back() = s.limits.back().second + 0.05;
    for (const auto& [label, messages] : {std::pair{"clean", &clean}, std::pair{"excursion", &excursion}}) {
      SCOPED_TRACE(label);
      const fs::path dir = tmp.path() / (urdf.stem().string() + "_" + label);
      fs::create_directories(dir);
      std::optional<Json> first;
      for (const char* format : {"jsonl", "csv", "db3", "mcap_zstd", "bag_lz4"}) {
        SCOPED_TRACE(format);
        const bf::LogFormat& f =
            *std::find_if(bf::log_formats().begin(), bf::log_formats().end(),
                          [&](const bf::LogFormat& x) { return std::string(x.label) == format; });
        const fs::path log = dir / f.file;
        f.write(log, *messages);
        const auto start = std::chrono::steady_clock::now();
        const TwinCheckReport report = check_twin(urdf, log);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::printf("%s %s %s: %zu traces, %s, %.0f ms, %.1f MB\n", urdf.stem().c_str(), label, format,
                    report.traces.size(), report.summary().c_str(), ms, static_cast<double>(fs::file_size(log)) / 1e6);
        ASSERT_EQ(report.traces.size(), s.names.size());
        for (const JointTrace& t : report.traces) EXPECT_EQ(t.samples, 60000);
        if (!first) {
          first = comparable(report);
        } else {
          EXPECT_EQ(comparable(report), *first);
        }
        const bool planted = messages == &excursion;
        EXPECT_EQ(report.ok(), !planted);
        if (!planted) {
          // A joint whose declared travel is nil (the double pendulum's
          // [0, 0]) is swept over nothing and reported as never moving.
          std::vector<TwinFinding> still;
          for (std::size_t j = 0; j < s.names.size(); ++j) {
            if (s.limits[j].first == s.limits[j].second) {
              still.push_back({"info", "static_joint", s.names[j],
                               "'" + s.names[j] + "' never moved in this log (not proof it is fixed)"});
            }
          }
          std::sort(still.begin(), still.end(), [](const auto& a, const auto& b) { return a.joint < b.joint; });
          EXPECT_EQ(report.findings, still) << report.to_dict().dump();
          EXPECT_FALSE(report.suggested);
          continue;
        }
        ASSERT_EQ(report.errors().size(), 1u) << report.to_dict().dump();
        EXPECT_EQ(report.errors()[0].code, "limit_violation");
        EXPECT_EQ(report.errors()[0].joint, s.names.back());
        ASSERT_TRUE(report.suggested);
        std::printf("  %s; suggested %s\n", report.errors()[0].message.c_str(),
                    report.suggested->to_dict()["joints"].dump().c_str());
        const UnitCalibration back = UnitCalibration::load(report.suggested->save(dir / "calibration.json"));
        EXPECT_EQ(back.unit_id, urdf.stem().string());
        EXPECT_EQ(back.notes, "suggested from " + std::string(f.file));
        ASSERT_EQ(back.joints.size(), 1u);
        EXPECT_EQ(back.to_dict(), report.suggested->to_dict());
      }
      fs::remove_all(dir);
    }
  }
}

}  // namespace
}  // namespace vantorel::fleet
