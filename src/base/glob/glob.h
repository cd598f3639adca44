#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"

namespace quarn::glob {

// Shell file-name patterns without brace expansion:
//   *      any run of characters other than "/", also the empty run
//   ?      any one character other than "/"
//   [set]  one character of a non-empty set of characters and ranges "a-z";
//          "[^set]" negates it
//   \c     the character c itself, also inside a set
//   **     as a whole path element: any number of elements, none included
//          ("a/**/b" matches "a/b" and "a/x/y/b", "**/b" matches "b");
//          as the last element, one or more ("a/**" matches what is inside
//          a, not a). Two stars within an element ("a**", "**.map") are "*".
// Names that begin with "." are matched like any other.
// A malformed pattern (unclosed or empty set, reversed or open range, a
// backslash at the end) is the error "syntax error in pattern".

// Whether text holds a pattern character: "*", "?", "[" or "\\". Without one
// it names a path as it is.
bool HasWildcard(std::string_view text);

// Whether name matches pattern as a whole.
Error Match(std::string_view pattern, std::string_view name, bool* matched);

// The paths of the local file system that pattern matches. Every path element
// may hold wildcards and is expanded in turn; directories that do not exist
// or cannot be read add nothing. Within one directory the matches come in
// ascending byte order, each joined to the pattern's directory part and
// cleaned; a "**" goes depth first. A "**" never follows a symbolic link it
// meets below the directories that the elements before it name (those may
// be links), so a link cannot lead it into a loop. A match that lies inside
// another match is left out, since a directory stands for all it holds (the
// packing takes or leaves out a directory whole). A pattern without
// wildcards yields itself if it names something that exists (a dangling
// symbolic link counts). On error, nothing is added.
Error Expand(std::string_view pattern, std::vector<std::string>* matches);

}  // namespace quarn::glob
