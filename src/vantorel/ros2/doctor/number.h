#pragma once
// Numbers as the doctor reads them from attributes and writes them into
// attributes and messages. The reader is strict on purpose: a description
// value is a plain decimal number (sign, digits, point, exponent, white
// space around it) or inf, infinity or nan in any letter case; anything else
// ("1_0", "nan(1)", "0x10", "1,5") is no number, whatever a looser parser of
// another language would accept.

#include <optional>
#include <string>
#include <string_view>

namespace vantorel::ros2::doctor {

// The double `text` holds, or nullopt when it is no number. Values beyond
// the range of a double read as infinities or zeros of their sign.
std::optional<double> read_number(std::string_view text);

// What C's strtod (in the "C" locale) makes of `text`, which an engine's
// reader may use where read_number finds no number: the value of its
// longest leading number ("nan(1)" and "nanny" give nan, "infinite" inf,
// "0x1p99999" inf), or nullopt when no number leads it.
std::optional<double> c_reader_value(std::string_view text);

// The number, or 0.0 when `text` is no number (how the audit and the limit
// repair count a malformed value).
double number_or_zero(std::string_view text);

// Shortest text that reads back as the same double, with a point or an
// exponent: "0.0", "10.0", "1e-05", "2.5e+16", "inf", "-inf", "nan".
std::string number_text(double x);

// "%.6g" and "%.4g" of the value ("1", "0.000123457", "1.5e-07").
std::string g6(double x);
std::string g4(double x);

}  // namespace vantorel::ros2::doctor
