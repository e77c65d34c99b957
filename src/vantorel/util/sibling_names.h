#pragma once
// Names told apart among the children of one node: two sub-assemblies of one
// name under one parent (two instances of a module) must not share a path,
// or the two would be read as one assembly.

#include <map>
#include <set>
#include <string>

namespace vantorel::util {

// The names given out under one parent. The first child of a name keeps it;
// a later one gets "name #2", "name #3", ... (the first not given out yet),
// so a child the file already calls "leg #2" is never confused with the
// second "leg".
class SiblingNames {
 public:
  std::string claim(const std::string& name);
  // A child whose name stays as written whatever its siblings are called
  // (a body, which the file's name keeps): later claims go round it.
  void hold(const std::string& name) { given_.insert(name); }

 private:
  std::set<std::string> given_;
  std::map<std::string, int> next_;  // per name as written: the number to try next
};

}  // namespace vantorel::util
