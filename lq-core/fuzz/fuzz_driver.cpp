// A small stand-in for libFuzzer when the build is not made with clang: feeds the target every
// file of a seed corpus, then a fixed number of mutated and random inputs from a fixed seed,
// so a ctest run is repeatable. Options: --runs=N, --seed=N, then corpus folders or files.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {
using Bytes = std::vector<std::uint8_t>;

Bytes read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void run(const Bytes& b) { LLVMFuzzerTestOneInput(b.data(), b.size()); }

Bytes mutate(Bytes b, std::mt19937_64& rng, const std::vector<Bytes>& corpus) {
  // clang-format off
  static const char* tokens[] = {"{", "}", "[", "]", "\"", ":", ",", "null", "true", "false", "1e308", "-0",
                                 "NaN", "\\u0000", ";", "lut1", "+", "=", "9999999999999999999"};
  // clang-format on
  const int edits = 1 + static_cast<int>(rng() % 8);
  for (int k = 0; k < edits; ++k) {
    const std::size_t pos = b.empty() ? 0 : rng() % (b.size() + 1);
    switch (rng() % 6) {
      case 0:  // flip a byte
        if (!b.empty()) b[pos % b.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
      case 1:  // insert a token
      {
        const char* t = tokens[rng() % std::size(tokens)];
        b.insert(b.begin() + static_cast<long>(pos), t, t + std::strlen(t));
        break;
      }
      case 2:  // erase a run
        if (!b.empty()) {
          const std::size_t p = pos % b.size();
          const std::size_t n = std::min<std::size_t>(b.size() - p, 1 + rng() % 16);
          b.erase(b.begin() + static_cast<long>(p), b.begin() + static_cast<long>(p + n));
        }
        break;
      case 3:  // truncate
        b.resize(pos);
        break;
      case 4:  // splice another input
        if (!corpus.empty()) {
          const Bytes& o = corpus[rng() % corpus.size()];
          if (!o.empty()) {
            const std::size_t s = rng() % o.size();
            b.insert(b.begin() + static_cast<long>(pos), o.begin() + static_cast<long>(s), o.end());
          }
        }
        break;
      default:  // random byte
        b.insert(b.begin() + static_cast<long>(pos), static_cast<std::uint8_t>(rng()));
    }
  }
  if (b.size() > 1 << 16) b.resize(1 << 16);
  return b;
}
}  // namespace

int main(int argc, char** argv) {
  long runs = 10000;
  std::uint64_t seed = 12345;
  std::vector<Bytes> corpus;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--runs=", 0) == 0) runs = std::strtol(a.c_str() + 7, nullptr, 10);
    else if (a.rfind("--seed=", 0) == 0) seed = std::strtoull(a.c_str() + 7, nullptr, 10);
    else if (std::filesystem::is_directory(a)) {
      for (const auto& e : std::filesystem::directory_iterator(a))
        if (e.is_regular_file()) corpus.push_back(read_file(e.path()));
    } else if (std::filesystem::is_regular_file(a)) {
      corpus.push_back(read_file(a));
    }
  }
  for (const auto& c : corpus) run(c);
  run({});
  std::mt19937_64 rng(seed);
  for (long i = 0; i < runs; ++i) {
    Bytes b;
    if (!corpus.empty() && rng() % 8 != 0) b = corpus[rng() % corpus.size()];
    else {
      b.resize(rng() % 256);
      for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    }
    run(mutate(std::move(b), rng, corpus));
  }
  std::printf("fuzz: %zu seeds and %ld mutated inputs ran without a fault\n", corpus.size(), runs);
  return 0;
}
