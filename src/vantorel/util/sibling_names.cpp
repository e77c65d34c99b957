#include "vantorel/util/sibling_names.h"

namespace vantorel::util {

std::string SiblingNames::claim(const std::string& name) {
  if (given_.insert(name).second) return name;
  int& k = next_.try_emplace(name, 2).first->second;
  std::string numbered = name + " #" + std::to_string(k++);
  while (!given_.insert(numbered).second) numbered = name + " #" + std::to_string(k++);
  return numbered;
}

}  // namespace vantorel::util
