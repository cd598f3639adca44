// Writes one benchmark workload into a directory, byte for byte the same on
// every run: the content comes from a fixed-seed generator, never from the
// clock or the system's random source.
//
//   gen_workload w1 DIR          2,000 files in 100 directories, 1 KiB to
//                                200 KiB each, half text, half random bytes
//   gen_workload w2 DIR [MIB]    one file of random bytes (default 512 MiB)
//   gen_workload w3 DIR          one 4 KiB text file
//
// Prints "files bytes" of what it wrote.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr uint64_t kSeed = 0x5eed2024c0ffee11ULL;

// xoshiro256** seeded through splitmix64: fast, and identical on every build.
class Rng {
 public:
  explicit Rng(uint64_t seed) {
    for (auto& word : state_) {
      seed += 0x9e3779b97f4a7c15ULL;
      uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
      word = z ^ (z >> 31);
    }
  }

  uint64_t Next() {
    const uint64_t result = Rotl(state_[1] * 5, 7) * 9;
    const uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = Rotl(state_[3], 45);
    return result;
  }

  // Uniform in [0, 1).
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  uint64_t Below(uint64_t bound) { return Next() % bound; }

 private:
  static uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  uint64_t state_[4];
};

// Words that make the text files look like source code and logs, so that
// they compress about as well as a real build artifact does.
constexpr std::string_view kWords[] = {
    "int",      "return",  "const",      "static",    "void",     "struct",   "if",
    "else",     "for",     "while",      "break",     "continue", "switch",   "case",
    "default",  "auto",    "std::",      "string",    "vector",   "size_t",   "uint64_t",
    "nullptr",  "true",    "false",      "namespace", "include",  "define",   "template",
    "typename", "class",   "public:",    "private:",  "virtual",  "override", "=",
    "==",       "!=",      "+=",         "->",        "::",       "{",        "}",
    "(",        ")",       ";",          ",",         "<",        ">",        "0",
    "1",        "42",      "1024",       "count",     "index",    "buffer",   "length",
    "result",   "error",   "status",     "value",     "name",     "path",     "file",
    "host",     "port",    "user",       "config",    "options",  "timeout",  "request",
    "response", "handler", "callback",   "session",   "channel",  "stream",   "reader",
    "writer",   "open",    "close",      "read",      "write",    "flush",    "send",
    "receive",  "connect", "accept",     "listen",    "bind",     "INFO",     "WARN",
    "DEBUG",    "ERROR",   "2024-05-17", "12:34:56",  "started",  "finished", "failed",
    "retrying", "upload",  "download",   "archive",   "extract",  "deploy",   "build",
    "test",     "passed",  "skipped",    "total",     "elapsed",  "ms",       "bytes",
};
constexpr size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);

std::string TextContent(Rng& rng, size_t size) {
  std::string text;
  text.reserve(size + 64);
  while (text.size() < size) {
    const size_t indent = rng.Below(4) * 2;
    text.append(indent, ' ');
    const size_t words = 3 + rng.Below(10);
    for (size_t w = 0; w < words; ++w) {
      if (w > 0) text.push_back(' ');
      text.append(kWords[rng.Below(kWordCount)]);
    }
    text.push_back('\n');
  }
  text.resize(size);
  return text;
}

std::string RandomContent(Rng& rng, size_t size) {
  std::string bytes((size + 7) / 8 * 8, '\0');
  for (size_t i = 0; i < bytes.size(); i += 8) {
    const uint64_t word = rng.Next();
    for (int b = 0; b < 8; ++b) bytes[i + b] = static_cast<char>(word >> (8 * b));
  }
  bytes.resize(size);
  return bytes;
}

bool WriteWhole(const std::filesystem::path& path, const std::string& content) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
  return std::fclose(file) == 0 && written;
}

struct Totals {
  uint64_t files = 0;
  uint64_t bytes = 0;
};

bool WriteFile(const std::filesystem::path& path, const std::string& content, Totals& totals) {
  if (!WriteWhole(path, content)) {
    std::perror(path.c_str());
    return false;
  }
  ++totals.files;
  totals.bytes += content.size();
  return true;
}

// Sizes are spread log-uniformly with a bias towards small files (the exponent),
// which gives about 60 MB over 2,000 files, as a typical CI artifact has.
bool WriteArtifact(const std::filesystem::path& dir, Totals& totals) {
  constexpr int kFiles = 2000, kDirs = 100;
  constexpr double kMin = 1024, kMax = 200 * 1024, kBias = 1.25;
  Rng rng(kSeed);
  for (int d = 0; d < kDirs; ++d)
    std::filesystem::create_directories(dir / ("d" + std::to_string(d)));
  for (int i = 0; i < kFiles; ++i) {
    const auto size =
        static_cast<size_t>(kMin * std::pow(kMax / kMin, std::pow(rng.Unit(), kBias)));
    const bool text = rng.Below(2) == 0;
    char name[32];
    std::snprintf(name, sizeof name, "f%04d.%s", i, text ? "txt" : "bin");
    const auto path = dir / ("d" + std::to_string(i % kDirs)) / name;
    if (!WriteFile(path, text ? TextContent(rng, size) : RandomContent(rng, size), totals))
      return false;
  }
  return true;
}

// Written in 1 MiB pieces so that the generator's own memory stays small.
bool WriteBigFile(const std::filesystem::path& dir, uint64_t mib, Totals& totals) {
  Rng rng(kSeed + 2);
  const auto path = dir / "big.bin";
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::perror(path.c_str());
    return false;
  }
  bool written = true;
  for (uint64_t i = 0; i < mib && written; ++i) {
    const std::string piece = RandomContent(rng, 1 << 20);
    written = std::fwrite(piece.data(), 1, piece.size(), file) == piece.size();
  }
  if (std::fclose(file) != 0 || !written) {
    std::perror(path.c_str());
    return false;
  }
  totals.files = 1;
  totals.bytes = mib << 20;
  return true;
}

bool WriteSmallFile(const std::filesystem::path& dir, Totals& totals) {
  Rng rng(kSeed + 3);
  return WriteFile(dir / "small.txt", TextContent(rng, 4096), totals);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s w1|w2|w3 DIR [MIB]\n", argv[0]);
    return 2;
  }
  const std::string kind = argv[1];
  const std::filesystem::path dir = argv[2];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "%s: %s\n", dir.c_str(), ec.message().c_str());
    return 1;
  }
  Totals totals;
  bool ok = false;
  if (kind == "w1") {
    ok = WriteArtifact(dir, totals);
  } else if (kind == "w2") {
    ok = WriteBigFile(dir, argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 512, totals);
  } else if (kind == "w3") {
    ok = WriteSmallFile(dir, totals);
  } else {
    std::fprintf(stderr, "unknown workload %s\n", kind.c_str());
    return 2;
  }
  if (!ok) return 1;
  std::printf("%llu %llu\n", static_cast<unsigned long long>(totals.files),
              static_cast<unsigned long long>(totals.bytes));
  return 0;
}
