#pragma once
// JSON value type of the project: ordered, so keys keep the order in which a
// record declares them. Text goes out through util::json_dumps (pytext.h).

#include <array>
#include <cmath>
#include <optional>
#include <utility>

#include <Eigen/Core>
#include <nlohmann/json.hpp>

namespace vantorel {

using Json = nlohmann::ordered_json;

namespace util {

inline Json vec3_to_json(const Eigen::Vector3d& v) { return Json::array({v.x(), v.y(), v.z()}); }

// Throws nlohmann::json::exception when `j` is not an array of three numbers.
inline Eigen::Vector3d vec3_from_json(const Json& j) {
  if (!j.is_array() || j.size() != 3) {
    throw nlohmann::json::type_error::create(302, "expected an array of three numbers", &j);
  }
  return {j.at(0).get<double>(), j.at(1).get<double>(), j.at(2).get<double>()};
}

// Row-major N x 3 matrix as a list of rows.
template <typename Matrix>
Json rows_to_json(const Matrix& m) {
  Json out = Json::array();
  for (Eigen::Index r = 0; r < m.rows(); ++r) {
    Json row = Json::array();
    for (Eigen::Index c = 0; c < m.cols(); ++c) row.push_back(m(r, c));
    out.push_back(std::move(row));
  }
  return out;
}

template <typename Matrix>
Matrix rows_from_json(const Json& j) {
  Matrix m(static_cast<Eigen::Index>(j.size()), Matrix::ColsAtCompileTime);
  for (std::size_t r = 0; r < j.size(); ++r) {
    const Json& row = j.at(r);
    if (!row.is_array() || row.size() != static_cast<std::size_t>(Matrix::ColsAtCompileTime)) {
      throw nlohmann::json::type_error::create(302, "matrix row has the wrong length", &row);
    }
    for (Eigen::Index c = 0; c < Matrix::ColsAtCompileTime; ++c) {
      m(static_cast<Eigen::Index>(r), c) = row.at(static_cast<std::size_t>(c)).get<typename Matrix::Scalar>();
    }
  }
  return m;
}

template <typename T>
Json optional_to_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Whether two values say the same: objects as sets of members (whatever
// order their keys came in: a record another writer wrote is still the
// same record), arrays in order, numbers by value (1 and 1.0 alike, NaN
// the same as NaN, as the logs write and read it), the rest as they are.
inline bool json_equal(const Json& a, const Json& b) {
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      const auto other = b.find(it.key());
      if (other == b.end() || !json_equal(it.value(), *other)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!json_equal(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_number_float() && b.is_number_float() && std::isnan(a.get<double>()) && std::isnan(b.get<double>())) {
    return true;
  }
  return a == b;
}

}  // namespace util
}  // namespace vantorel
