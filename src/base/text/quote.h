#pragma once

#include <string>
#include <string_view>

namespace quarn::text {

// The text between double quotes, with double quotes, backslashes and
// non-printable characters escaped by a backslash (\n, \t, \x01, \u0085 ...).
// Bytes that are not valid UTF-8 are written as \xNN. Messages use it wherever
// they quote a value the user gave, so that blanks and line breaks show.
std::string Quote(std::string_view text);

// Whether Quote would escape a character of `text` other than a double quote
// or a backslash: a control or otherwise non-printable character, or a byte
// that is not valid UTF-8. Such a text shown as it is could break a line or
// start a terminal's escape sequence.
bool HoldsNonPrintable(std::string_view text);

// `text` as a line of the log shows a value: as it is, or as Quote writes it
// when it HoldsNonPrintable, so that a value from outside (a target, a file
// name) can neither end the line (a forged "::error::" line of a runner)
// nor drive the terminal that shows the log (an escape sequence).
std::string Shown(std::string_view text);

}  // namespace quarn::text
