#include "sshsession/known_hosts/openssh_base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quarn::sshsession {
namespace {

TEST(DecodeBase64AsOpenSsh, PaddingIsRequiredAndItsBitsMustBeZero) {
  struct Case {
    std::string text;
    std::optional<std::string> want;
  } cases[] = {
      {"", ""},
      {"Zm9vYmFy", "foobar"},
      {"Zm9vYg==", "foob"},
      {"Zm9vYmE=", "fooba"},
      {" Zm9v\r\nYmFy\v", "foobar"},  // white space anywhere
      {"Zm9vYg= =", "foob"},          // even between the pads
      {"Zm9vYg== \r", "foob"},
      {"Zm9vYg", std::nullopt},  // a quantum cut short without padding
      {"Zm9vYmE", std::nullopt},
      {"Zm9vYg=", std::nullopt},    // one pad where two belong
      {"Zm9v=", std::nullopt},      // a pad in a quantum's first place
      {"Zm9vY===", std::nullopt},   // or its second
      {"Zm9vYg==x", std::nullopt},  // something after the padding
      {"Zm9vYh==", std::nullopt},   // "h" leaves a bit set that the padding drops
      {"Zm9vYmF=", std::nullopt},
      {"Zm9v!", std::nullopt},
      {"Zm9v-_", std::nullopt},  // not the URL alphabet
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeBase64AsOpenSsh(c.text), c.want) << c.text;
  }
}

}  // namespace
}  // namespace quarn::sshsession
