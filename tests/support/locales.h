#pragma once

// The multibyte locales that the quoting tests run shells under. glibc ships
// none of them built; scripts/test.sh makes them with localedef.

#include <string>
#include <vector>

namespace quarn::support {

// zh_CN.GBK, zh_TW.BIG5 and ja_JP.SJIS: in each, a byte from 0x80 up may
// start a character whose second byte is 0x5C, the backslash.
extern const std::vector<std::string> kMultibyteLocales;

// Those of `names` that this system cannot load, so that a test under a
// missing locale fails instead of running silently under the C locale.
std::vector<std::string> MissingLocales(const std::vector<std::string>& names);

}  // namespace quarn::support
