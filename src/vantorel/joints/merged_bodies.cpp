/*
 * Keeps the history of merged bodies across consolidation passes and turns it into text.
 * note_merges takes the joints from before a pass and the parts from after it, and updates a list
 * the caller carries from one pass to the next. merge_lines then groups that list by current link
 * and puts each source into words through merge_reason, so sources that share a wording are
 * counted together.
 */
#include "vantorel/joints/merged_bodies.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <utility>

namespace vantorel::joints {
namespace {

// Source prefixes of merging joints, in words.
constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kReasons = {{
    {"group:seam", "a seam shared with its neighbour (one mesh split in parts)"},
    {"group:near-seam", "a seam shared with its neighbour to within a hair (one mesh split in parts)"},
    {"group:shell", "a shell lying along its neighbour's surface"},
    {"group:contact-balls", "balls at the ends of the part, its contact points"},
    {"group:", "one rigid group with its neighbour"},
    {"guess:no-motion(held)", "a held contact, likelier rigid than a joint"},
    {"guess:no-motion(seat)", "a seated contact, likelier rigid than a joint"},
    {"guess:no-motion(slide)", "a slide read at a strength never right on the corpus, likelier rigid than a joint"},
    {"guess:no-motion", "a contact that reads no motion, likelier rigid than a joint"},
    {"fastener:", "a fastener"},
    {"bearing:fixed-race", "a bearing race"},
    {"brep:press-fit", "a press fit"},
    {"step:ap242-fastened", "fastened in the input file"},
    {"servo:", "a part of a servo"},
    {"collapse:", "a coaxial joint collapsed"},
    {"brep:multibolt-rigid", "a bolt pattern"},
    {"schema:drone/", "a multirotor frame"},
    {"assembly:", "one assembly of the input file"},
}};

}  // namespace

std::string merge_reason(std::string_view source) {
  if (source.starts_with("brep:rigid-contact")) return "a rigid contact";
  // The first matching prefix wins, so a longer prefix must stand ahead of a shorter one it
  // extends: with "group:" first, "group:seam" would read as one rigid group. The
  // "guess:no-motion" entries depend on the same order.
  for (const auto& [prefix, words] : kReasons) {
    if (source.starts_with(prefix)) return std::string(words);
  }
  return std::string(source);
}

void note_merges(const Joints& before, const Parts& after, MergedBodies& notes) {
  std::map<std::string, std::size_t> noted;
  // Maps a body to its position, not its address, because the push_back below may move the notes.
  for (std::size_t k = 0; k < notes.size(); ++k) noted.emplace(notes[k].body, k);
  std::map<std::string, const models::JointPrediction*> inbound;
  // The first joint is kept when several share a child.
  for (const auto& j : before) inbound.try_emplace(j.child, &j);
  for (const auto& part : after) {
    const auto& link = part.mesh.name;
    for (const std::string& body : part.mesh.merged_from) {
      // merged_from may name the link itself, which was not folded into anything.
      if (body == link) continue;
      if (const auto at = noted.find(body); at != noted.end()) {
        // A body noted in an earlier pass changes its link and nothing else, so the parent, source
        // and confidence of its first merge survive later ones.
        notes[at->second].link = link;
        continue;
      }
      MergedBody note{body, link, link, "merged", 0.0};
      if (const auto j = inbound.find(body); j != inbound.end()) {
        note.joined_to = j->second->parent;
        note.source = j->second->source;
        note.confidence = j->second->confidence;
      }
      // Runs before the push, while size() is still the position the new note will take.
      noted.emplace(body, notes.size());
      notes.push_back(std::move(note));
    }
  }
}

std::vector<std::string> merge_lines(const MergedBodies& notes) {
  std::vector<std::string> links;
  std::map<std::string, std::vector<std::pair<std::string, int>>> reasons;
  for (const MergedBody& n : notes) {
    auto [it, fresh] = reasons.try_emplace(n.link);
    // The map orders links by name, so this list keeps the order of their first notes.
    if (fresh) links.push_back(n.link);
    const std::string reason = merge_reason(n.source);
    auto found = std::find_if(it->second.begin(), it->second.end(), [&](const auto& r) { return r.first == reason; });
    if (found == it->second.end()) {
      it->second.emplace_back(reason, 1);
    } else {
      ++found->second;
    }
  }
  std::vector<std::string> lines;
  for (const std::string& link : links) {
    auto list = reasons.at(link);
    // Stability keeps equal counts in the order met: fastener 1, seam 2, custom 1 becomes seam,
    // fastener, custom.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    int total = 0;
    std::string why;
    for (const auto& [reason, n] : list) total += n;
    // A count after the one reason of every body would repeat the line's own.
    for (const auto& [reason, n] : list) {
      why += (why.empty() ? "" : ", ") + reason + (list.size() > 1 ? " (" + std::to_string(n) + ")" : "");
    }
    lines.push_back("merged " + std::to_string(total) + (total == 1 ? " body" : " bodies") + " into link " + link +
                    ": " + why);
  }
  return lines;
}

}  // namespace vantorel::joints
