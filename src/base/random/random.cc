#include "random/random.h"

#include <sys/random.h>

#include <chrono>
#include <cstdint>

#include "sync/mutex.h"

namespace quarn::random {
namespace {

constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr int kLetterCount = 52;
constexpr int kIndexBits = 6;
constexpr std::int64_t kIndexMask = (1 << kIndexBits) - 1;
constexpr int kIndexesPerDraw = 63 / kIndexBits;

// SplitMix64: spreads a seed over the generator's state words.
std::uint64_t SplitMix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

std::uint64_t RotateLeft(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// xoshiro256**, a 64-bit generator; a draw keeps its upper 63 bits.
class Generator {
 public:
  explicit Generator(std::uint64_t seed) {
    for (std::uint64_t& word : state_) word = SplitMix(seed);
  }

  std::int64_t Draw63() {
    sync::MutexLock lock(&mu_);
    std::uint64_t result = RotateLeft(state_[1] * 5, 7) * 9;
    std::uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = RotateLeft(state_[3], 45);
    return static_cast<std::int64_t>(result >> 1);
  }

 private:
  sync::Mutex mu_;
  std::uint64_t state_[4] GUARDED_BY(mu_);
};

// The clock alone makes archive names guessable for anyone who knows roughly
// when a job ran, so the seed also takes bits from the kernel's entropy pool.
std::uint64_t Seed() {
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  std::uint64_t seed = static_cast<std::uint64_t>(nanos.count());
  std::uint64_t entropy = 0;
  if (getrandom(&entropy, sizeof entropy, 0) == static_cast<ssize_t>(sizeof entropy)) {
    seed ^= entropy;
  }
  return seed;
}

Generator& ProcessSource() {
  static Generator generator(Seed());
  return generator;
}

}  // namespace

std::string randStringBytesMaskImprSrcUnsafe(int n, const Source& source) {
  std::string buffer(n > 0 ? n : 0, '\0');
  std::int64_t cache = source();
  int remain = kIndexesPerDraw;
  for (int i = n - 1; i >= 0;) {
    if (remain == 0) {
      cache = source();
      remain = kIndexesPerDraw;
    }
    std::int64_t index = cache & kIndexMask;
    if (index < kLetterCount) {
      buffer[i] = kLetters[index];
      --i;
    }
    cache >>= kIndexBits;
    --remain;
  }
  return buffer;
}

std::string String(int n) {
  return randStringBytesMaskImprSrcUnsafe(n, [] { return ProcessSource().Draw63(); });
}

}  // namespace quarn::random
