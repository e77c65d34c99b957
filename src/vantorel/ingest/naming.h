#pragma once
// Part-name summarising: noisy CAD names (supplier numbers, standard codes,
// version suffixes, material words) become short labels and URDF-safe link
// names. A pure function of the names and vertex positions: the same assembly
// always gives the same names.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/models.h"

namespace vantorel::ingest {

// The most words and characters (code points) a label keeps.
inline constexpr std::size_t MAX_WORDS = 4;
inline constexpr std::size_t MAX_CHARS = 28;

// Old name -> new name, keys in order of first occurrence. Where several parts
// carried the same old name the entry holds the last one's new name.
using NameMap = std::vector<std::pair<std::string, std::string>>;

// The short human label of one raw name (UTF-8). Never empty: a name with
// nothing left after cleaning gives "Part".
std::string summarize_name(std::string_view raw);

// The link-name slug of a label: ASCII letters, digits and single
// underscores, never starting with a digit; "part" when nothing is left.
std::string slug_of(std::string_view name);

// Whether the name can stand as a link name as it is: ASCII letters, digits
// and underscores only, not empty, not starting with a digit.
bool is_valid_link_name(std::string_view name);

// Rewrites the part names in place. A name that is a valid link name and
// unique among the parts is kept byte for byte: frames and controller
// configurations written for the input's names must still find them. Every
// other name becomes its slug; parts sharing a slug are numbered "<slug>_1",
// "<slug>_2", ... in ascending order of their vertex mean (x, then y, then z;
// a part without vertices sorts at the origin). A cleaned name that still
// equals a kept name or an earlier part's final name (a part called "Cover_1"
// beside two parts called "Cover name") gets a further "_<k>", the smallest
// k >= 2 that is free, so every final name is unique. All names are computed
// before the first is changed. Returns the old-to-new map.
NameMap summarize_part_names(std::vector<models::AssemblyPart>& parts);

}  // namespace vantorel::ingest
