#include "support/locales.h"

#include <locale.h>

namespace quarn::support {

const std::vector<std::string> kMultibyteLocales = {"zh_CN.GBK", "zh_TW.BIG5", "ja_JP.SJIS"};

std::vector<std::string> MissingLocales(const std::vector<std::string>& names) {
  std::vector<std::string> missing;
  for (const std::string& name : names) {
    locale_t loaded = newlocale(LC_ALL_MASK, name.c_str(), locale_t{});
    if (loaded == locale_t{}) {
      missing.push_back(name);
    } else {
      freelocale(loaded);
    }
  }
  return missing;
}

}  // namespace quarn::support
