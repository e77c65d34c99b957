/*
 * Builds a rotation matrix for one axis, multiplies it onto the rotation kept so far and stores
 * the product as JSON in the job's folder. The stored rows are read back as the starting point for
 * a later turn, and clearing them makes the next one start from the identity.
 */
#include "vantorel/service/turns.h"

#include <cmath>
#include <numbers>

#include "vantorel/service/job_files.h"
#include "vantorel/service/job_store.h"
#include "vantorel/util/files.h"
#include "vantorel/util/json.h"
#include "vantorel/util/pytext.h"

namespace vantorel::service {

Eigen::Matrix3d turn_matrix(std::string_view axis, double degrees) {
  const std::string a = util::ascii_lower(util::py_strip(axis));
  // The axis is checked before the angle, so when both are bad the axis message is the one thrown.
  if (a != "x" && a != "y" && a != "z") throw EditRefusedError("axis must be one of x, y, z");
  if (!std::isfinite(degrees)) throw EditRefusedError("degrees must be a finite number");
  const double t = degrees * std::numbers::pi / 180.0;
  const double c = std::cos(t);
  const double s = std::sin(t);
  // Filled row by row. For "z" and 90 degrees, c is about 0 and s is 1, so the x axis turns onto
  // y.
  Eigen::Matrix3d r;
  if (a == "x") {
    r << 1, 0, 0, 0, c, -s, 0, s, c;
  } else if (a == "y") {
    r << c, 0, s, 0, 1, 0, -s, 0, c;
  } else {
    r << c, -s, 0, s, c, 0, 0, 0, 1;
  }
  return r;
}

std::vector<std::vector<double>> compose_turn(const Eigen::Matrix3d& turn,
                                              const std::optional<std::vector<std::vector<double>>>& rows) {
  Eigen::Matrix3d previous = Eigen::Matrix3d::Identity();
  if (rows) {
    for (int i = 0; i < 3; ++i) {
      // Checked access: fewer than three rows or columns throws std::out_of_range, and extra ones
      // are ignored.
      for (int j = 0; j < 3; ++j) previous(i, j) = rows->at(i).at(j);
    }
  }
  const Eigen::Matrix3d accumulated = turn * previous;
  std::vector<std::vector<double>> out(3, std::vector<double>(3));
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) out[i][j] = accumulated(i, j);
  }
  return out;
}

void save_turn(const std::filesystem::path& workdir, const std::vector<std::vector<double>>& rows) {
  util::write_file_atomic(workdir / TURN_NAME, Json(rows).dump());
}

void clear_turn(const std::filesystem::path& workdir) { std::filesystem::remove(workdir / TURN_NAME); }

std::optional<std::vector<std::vector<double>>> load_turn(const std::filesystem::path& workdir) {
  // Three rows of three numbers: a file far larger was never written here.
  const Json value = read_json_beneath(workdir, {TURN_NAME}, 4096);
  if (value.is_discarded() || !value.is_array() || value.size() != 3) return std::nullopt;
  std::vector<std::vector<double>> rows;
  for (const Json& row : value) {
    if (!row.is_array() || row.size() != 3) return std::nullopt;
    std::vector<double> out;
    for (const Json& number : row) {
      // Whole numbers are accepted as well and read as doubles. One unusable value discards the
      // whole turn, not just its row.
      if (!number.is_number() || !std::isfinite(number.get<double>())) return std::nullopt;
      out.push_back(number.get<double>());
    }
    rows.push_back(std::move(out));
  }
  return rows;
}

}  // namespace vantorel::service
