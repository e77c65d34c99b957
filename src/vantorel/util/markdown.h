#pragma once
// Names and other text written into Markdown, so that a renderer shows them
// as written: as prose, or as a code span.

#include <string>
#include <string_view>

namespace vantorel::util {

// Text for a line of Markdown prose that a renderer shows as written: each
// of \ ` * _ [ ] < > & | ~ # gets a backslash, so that no name opens
// emphasis, a link, a table cell, an entity or raw HTML, or closes a
// heading; a line feed or carriage return, which would end the line, is
// written as a blank. Other text comes out unchanged.
std::string markdown_text(std::string_view text);

// A Markdown code span holding `text` as it is: between single backticks, or,
// when the text holds backticks, between a longer run of them, with a blank
// inside each end; line breaks written as blanks.
std::string markdown_code(std::string_view text);

}  // namespace vantorel::util
