/*
 * Sorts part names into kinds such as fasteners, bearings, sensors, mounts and servos by searching
 * them with case-insensitive patterns, which are built on first use and kept. Two refinements work
 * on a name's alphanumeric runs. Words the robot itself is called by are taken out before a
 * fastener hit is believed, and a servo name counts as a bare servo case only when servo words and
 * generic words are all it holds.
 */
#include "vantorel/parts/fasteners.h"

#include <algorithm>
#include <array>
#include <string>

#include "vantorel/util/name_search.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/regex.h"

namespace vantorel::parts {
namespace {

using util::Regex;

// Letter bounds: keep short words such as "nut" out of "walnut" while digits,
// underscores, blanks and punctuation may touch them.
constexpr std::string_view kL = "(?<![a-z])";
constexpr std::string_view kR = "(?![a-z])";

// Unlike \b, these bounds let a digit or underscore touch the word: "nut" is found in "m3nut" and
// "nut_2". A word with a top-level | needs a group of its own, or each bound would attach to one
// branch only.
std::string bounded(std::string_view word) { return std::string(kL) + std::string(word) + std::string(kR); }

// N must equal the number of entries written. A larger N leaves empty strings at the end, and an
// empty alternative would match every name.
template <std::size_t N>
std::string alternation(const std::array<std::string, N>& entries) {
  std::string joined;
  for (const auto& entry : entries) {
    if (!joined.empty()) joined += '|';
    joined += entry;
  }
  return joined;
}

// The multiplication sign is written as a whole character of its own so the
// pattern never depends on how a class treats multi-byte text.
constexpr std::string_view kTimes = "(?:x|\xC3\x97)";

// The number-based entries end in (?!\d), so "din912" hits and "din9120" does not. A metric size
// counts with a length ("M3x8") or a decimal part; a bare one needs a telling word or an x later
// in the name, so "m4_head" hits and "m4_plate" does not.
const Regex& fastener_rx() {
  static const Regex rx(alternation(std::array<std::string, 39>{
                            "screw", "bolt", "washer", "rivet", "dowel", "gasket",
                            bounded("nut"), bounded("stud"), bounded("pin"),
                            "spacer", "standoff", "stand[_ ]?off", "phms", "shcs", "fhcs", "bhcs",
                            "flat[_ ]?head", "pan[_ ]?head", "round[_ ]?head", "button[_ ]?head",
                            "cheese[_ ]?head", "countersunk", bounded("csk"), "grub", "set[_ ]?screw",
                            "thread[_ ]?ed?[_ ]?rod", bounded("threadedrod"), "cross[_ ]?head",
                            "cross[_ ]?recessed", "socket[_ ]?head", "cap[_ ]?screw",
                            "hex[_ ]?(bolt|screw|nut|cap)", R"(\bb18[._-])",
                            R"(din[_ ]?(?:84|85|912|931|933|934|7984|7991|963|965)(?!\d))",
                            R"((?:en[_ ]?)?iso[_ ]?(?:401[47]|403[2-6]|4762|704[5-8]|10642|1457[89]|1458[01]|708[9]|709[0-4]|123[34]|2338|1207|7434)(?!\d))",
                            R"((?<![a-z])bs[_ ]?4183(?!\d))",
                            std::string(kL) + R"(m\d{1,2}(?:[.,_]\d)?[\s_]*)" + std::string(kTimes) + R"([\s_]*\d)",
                            bounded(R"(m\d{1,2}[.,_]\d)"),
                            bounded(R"(m\d{1,2})") + "(?=.*(?:x|head|screw|bolt|nut))",
                        }),
                        Regex::kIgnoreCase);
  return rx;
}

// Some four-digit numbers count on their own and others only with a suffix: "6204" hits, "2204"
// does not, "2204-2rs" does. The lookbehind keeps them from matching inside a longer number or
// code.
const Regex& bearing_rx() {
  static const Regex rx(alternation(std::array<std::string, 13>{
                            "bearing", "roulement", "lager", "cuscinetto", "rodamiento",
                            bounded("bush(?:ing)?"), bounded("race"), bounded("circlip"),
                            bounded("snap[_ ]?ring"),
                            R"((?<![a-z0-9])6[0238]\d{2}[_ -]?(?:2rs[lz]?|rs|2z|zz|nr)?(?![0-9]))",
                            R"((?<![a-z0-9])(?:1[23]|2[02]|3[0123])\d{2}[_ -]?(?:2rs[lz]?|zz)(?![0-9]))",
                            R"((?<![a-z0-9])2rs[lz]?(?![a-z0-9]))",
                            R"((?<![a-z0-9])zz(?![a-z0-9]))",
                        }),
                        Regex::kIgnoreCase);
  return rx;
}

// Used in two ways: searched for anywhere in a whole name, and matched at the start of a single
// token by identity_residue. A new entry affects both.
const Regex& servo_case_rx() {
  static const Regex rx(alternation(std::array<std::string, 15>{
                            "servo", bounded("motor"), "stepper", bounded("nema"), bounded("bldc"),
                            "coreless", "gearmotor", R"(\bencoder\b)", R"(mg[\s_-]?\d{2,4})",
                            R"(sg[\s_-]?\d{2})", R"(ds[\s_-]?\d{3,4})", R"(\blx[\s_-]?\d)",
                            R"(\bax[\s_-]?\d{2})", R"(\bmx[\s_-]?\d{2})", "dynamixel",
                        }),
                        Regex::kIgnoreCase);
  return rx;
}

const Regex& servo_output_rx() {
  static const Regex rx(
      R"(horn|bracket|\barm\b|disc|wheel|gear|pulley|connector|flange|output|shaft|link|finger|claw|gripper|hub|coupler)",
      Regex::kIgnoreCase);
  return rx;
}

// Meant for one token at a time: the anchors span the whole alternation, so "case" is generic and
// "casework" is not.
const Regex& generic_token_rx() {
  static const Regex rx(
      R"(^(?:\d+|v\d+|rev\d+|mk\d*|no\d*|asm|assy|assembly|part|prt|comp|component|copy|instance|default|solid|body|case|housing|shell|cover|unit|item)$)",
      Regex::kIgnoreCase);
  return rx;
}

// Unbounded stems also match inside longer words, so "gyroscope" hits through "gyro", while the
// bounded "scan" does not hit "scanner".
const Regex& sensor_rx() {
  static const Regex rx(alternation(std::array<std::string, 33>{
                            "lidar", "rplidar", bounded(R"(ld\d{2})"), "velodyne", "ouster", "hokuyo",
                            bounded("sick"), "laser[_ ]?scan", bounded("lasers?"), bounded("scan"), "navsat",
                            "camera", "realsense", bounded(R"(d4\d{2})"),
                            bounded(R"(t26\d)"), "kinect", bounded("zed"), bounded("oak(?:[_-]?d)?"),
                            "webcam", "depth[_ ]?cam", bounded("imu"), "gyro", "accelerometer",
                            bounded("gps"), "gnss", "antenna", "ultrasonic", bounded("sonar"),
                            bounded("radar"), bounded("sensor"), bounded("ir[_ ]?sensor"), "proximity",
                            "rangefinder",
                        }),
                        Regex::kIgnoreCase);
  return rx;
}

// What a mobile base carries bolted on: badges, bumpers, accessory plates
// and rails, fenders and mounting points. A plate or rail counts only with
// the word that says what it is for: a gripper's jaw plate or a gantry's
// rail may move.
const Regex& body_accessory_rx() {
  static const Regex rx(alternation(std::array<std::string, 6>{
                            bounded("logos?"), bounded("bumpers?"), bounded("fenders?"), bounded("(?:mounts?|mounting)"),
                            bounded(R"((?:top|mount|mounting|logo|deck|accessory)[_ ]?plates?)"),
                            bounded(R"((?:user|top|accessory|mount|mounting|picatinny)[_ ]?rails?)"),
                        }),
                        Regex::kIgnoreCase);
  return rx;
}

// Pieces that carry another besides a base's mounts. Not "bracket": a servo
// or abduction bracket is as often the moving link.
const Regex& carrier_rx() {
  static const Regex rx(alternation(std::array<std::string, 2>{
                            bounded("holder"), bounded("flange"),
                        }),
                        Regex::kIgnoreCase);
  return rx;
}

bool search(const Regex& rx, std::string_view name) { return util::name_contains(rx, name); }

// Spelled out as ranges because std::isalnum depends on the locale and is undefined for negative
// char values, which the bytes of multi-byte text can be.
bool is_ascii_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Calls `visit(begin, end)` for each ASCII-alphanumeric run of `text`.
template <typename Visit>
void for_each_token(std::string_view text, Visit visit) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_ascii_alnum(text[i])) {
      ++i;
      continue;
    }
    // The run is [i, j): "arm_v2" gives [0, 3) and [4, 6). A byte outside ASCII ends a run just as
    // punctuation does.
    std::size_t j = i;
    while (j < text.size() && is_ascii_alnum(text[j])) ++j;
    visit(i, j);
    i = j;
  }
}

// Bytes from 0x80 up are neither alphanumeric nor separators, so skipping separators cannot cut
// into a multi-byte character. The cast matters where char is signed, as such bytes would
// otherwise be negative and pass the test.
bool is_ascii_separator(char c) { return static_cast<unsigned char>(c) < 0x80 && !is_ascii_alnum(c); }

}  // namespace

bool is_fastener_name(std::string_view name) { return search(fastener_rx(), name); }

OwnWords own_name_words(std::string_view robot_name) {
  OwnWords words;
  for_each_token(robot_name, [&](std::size_t begin, std::size_t end) {
    const std::string_view token = robot_name.substr(begin, end - begin);
    // Tokens without a letter are left out, so a robot called "rover 3" does not have every "3"
    // taken out of its part names.
    if (std::none_of(token.begin(), token.end(), is_ascii_letter)) return;
    std::string word = util::ascii_lower(token);
    if (std::find(words.begin(), words.end(), word) == words.end()) words.push_back(std::move(word));
  });
  return words;
}

OwnWords own_name_words(const std::filesystem::path& input, std::string_view given_name) {
  // The blank keeps the end of the file stem and the start of the given name from fusing into one
  // token.
  return own_name_words(input.stem().string() + " " + std::string(given_name));
}

std::string without_own_words(std::string_view name, const OwnWords& own_words) {
  std::string rest;
  std::size_t kept_from = 0;
  for_each_token(name, [&](std::size_t begin, std::size_t end) {
    const std::string word = util::ascii_lower(name.substr(begin, end - begin));
    if (std::find(own_words.begin(), own_words.end(), word) == own_words.end()) return;
    // The separators after a removed word go with it, while those before it stay: without "bolt",
    // "left_bolt_arm" becomes "left_arm". Only separators are skipped, so kept_from never passes
    // the start of the next token.
    std::size_t after = end;
    while (after < name.size() && is_ascii_separator(name[after])) ++after;
    rest.append(name.substr(kept_from, begin - kept_from));
    kept_from = after;
  });
  rest.append(name.substr(kept_from));
  return rest;
}

bool is_fastener_name_for(std::string_view name, const OwnWords& own_words) {
  if (!is_fastener_name(name)) return false;
  if (own_words.empty()) return true;
  const std::string rest = without_own_words(name, own_words);
  // Equal sizes mean no word was taken out, so the first match stands. Otherwise the remainder
  // must match by itself: for a robot called "bolt", "bolt_arm" leaves "arm" and fails, while
  // "bolt_m3x8" leaves "m3x8" and passes.
  return rest.size() == name.size() || is_fastener_name(rest);
}

bool is_bearing_name(std::string_view name) { return search(bearing_rx(), name); }

bool is_hardware_name(std::string_view name) { return is_fastener_name(name) || is_bearing_name(name); }

bool is_sensor_name(std::string_view name) { return search(sensor_rx(), name); }

bool is_body_accessory_name(std::string_view name) { return search(body_accessory_rx(), name); }

bool is_mount_name(std::string_view name) { return is_body_accessory_name(name) || search(carrier_rx(), name); }

bool is_servo_part(std::string_view name) { return search(servo_case_rx(), name); }

// Collects the tokens that set this part apart, in their original spelling and order:
// "servo_case_v2" leaves nothing, "servo_left" leaves "left".
std::vector<std::string> identity_residue(std::string_view name) {
  std::vector<std::string> kept;
  for_each_token(name, [&](std::size_t begin, std::size_t end) {
    const std::string_view token = name.substr(begin, end - begin);
    // A short token that merely begins with a servo word ("ServoMount") is
    // the servo itself; a long one ("ServoHousing123") names something else.
    if (token.size() <= 12 && servo_case_rx().match(token)) return;
    if (generic_token_rx().fullmatch(token)) return;
    kept.emplace_back(token);
  });
  return kept;
}

bool is_servo_case_name(std::string_view name) {
  // "servo_case_v2" passes all three tests; "servo_horn" fails on the output word and "servo_left"
  // on its residue.
  return search(servo_case_rx(), name) && !search(servo_output_rx(), name) && identity_residue(name).empty();
}

}  // namespace vantorel::parts
