#include "vantorel/ml/tier1_bundle.h"

#include <algorithm>
#include <stdexcept>

#include "vantorel/ml/features.h"
#include "vantorel/util/files.h"

namespace vantorel::ml {

namespace {

std::vector<std::string> text_list(const Json& document, const char* key) {
  const Json& list = document.at(key);
  if (!list.is_array()) throw std::runtime_error(std::string("\"") + key + "\" is not a list");
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const Json& item : list) {
    if (!item.is_string()) throw std::runtime_error(std::string("\"") + key + "\" holds a value that is no text");
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

Json bundle_to_json(const Tier1Bundle& bundle) {
  Json document = Json::object();
  document["clf"] = bundle.clf.to_json();
  document["features"] = bundle.features;
  document["classes"] = bundle.classes;
  return document;
}

Tier1Bundle bundle_from_json(const Json& document) {
  if (!document.is_object()) throw std::runtime_error("not a JSON object");
  for (const char* key : {"clf", "features", "classes"}) {
    if (!document.contains(key)) throw std::runtime_error(std::string("no \"") + key + "\" entry");
  }
  std::vector<std::string> features = text_list(document, "features");
  if (!std::equal(features.begin(), features.end(), FEATURE_NAMES.begin(), FEATURE_NAMES.end())) {
    throw std::runtime_error("\"features\" are not the ten joint features in order");
  }
  std::vector<std::string> classes = text_list(document, "classes");
  BoostedTrees clf = BoostedTrees::from_json(document.at("clf"));
  if (clf.num_features() != features.size()) {
    throw std::runtime_error("the model reads " + std::to_string(clf.num_features()) + " features, not " +
                             std::to_string(features.size()));
  }
  if (clf.num_classes() != classes.size()) {
    throw std::runtime_error("the model gives " + std::to_string(clf.num_classes()) + " probabilities for " +
                             std::to_string(classes.size()) + " classes");
  }
  return Tier1Bundle{std::move(clf), std::move(features), std::move(classes)};
}

void write_bundle(const std::filesystem::path& path, const Tier1Bundle& bundle) {
  util::write_file_atomic(path, bundle_to_json(bundle).dump() + "\n");
}

Tier1Bundle read_bundle(const std::filesystem::path& path) {
  try {
    return bundle_from_json(Json::parse(util::read_text_file(path)));
  } catch (const std::exception& e) {
    throw std::runtime_error("cannot read tier-1 model '" + path.string() + "': " + e.what());
  }
}

}  // namespace vantorel::ml
