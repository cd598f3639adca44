// The kept links: kept only while keeping is on and until CloseAll, each
// handed over once, and closed (destroyed) otherwise.

#include "plugin/fleet/kept_links.h"

#include <gtest/gtest.h>

#include <memory>

namespace quarn::plugin {
namespace {

// Counts the links alive, so that a closed one shows.
struct CountedLink : KeptLink {
  explicit CountedLink(int* alive) : alive_(alive) { ++*alive_; }
  ~CountedLink() override { --*alive_; }
  int* alive_;
};

TEST(KeptLinksTest, KeptWhileKeepingAndUntilClosedAndHandedOverOnce) {
  int alive = 0;
  KeptLinks links;
  links.Keep("web1", std::make_unique<CountedLink>(&alive));
  EXPECT_EQ(alive, 0) << "keeping is off at first";

  links.SetKeeping(true);
  links.Keep("web1", std::make_unique<CountedLink>(&alive));
  links.Keep("web2", std::make_unique<CountedLink>(&alive));
  EXPECT_EQ(alive, 2);
  std::unique_ptr<KeptLink> taken = links.Take("web1");
  EXPECT_NE(taken, nullptr);
  EXPECT_EQ(links.Take("web1"), nullptr);
  EXPECT_EQ(links.Take("web3"), nullptr);

  links.CloseAll();
  EXPECT_EQ(alive, 1) << "web2's closed, web1's still with its taker";
  links.Keep("web1", std::move(taken));
  EXPECT_EQ(alive, 0) << "closed: nothing is kept any more";
  EXPECT_EQ(links.Take("web2"), nullptr);
}

}  // namespace
}  // namespace quarn::plugin
