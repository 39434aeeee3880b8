// Runs the fuzz target over the files of a corpus, as an ordinary test on
// builds that have no libFuzzer. usage: parse_replay DIR_OR_FILE...

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Feeds each file's bytes to the fuzz target in one process. A target that aborts on a mismatch
// ends the run before the tally, so "failed" counts only files that could not be opened.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool replay(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t passed = 0;
  std::size_t failed = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path arg{argv[i]};
    std::vector<std::filesystem::path> files;
    // Subdirectories are not descended into. A missing path is no directory, so it is kept as a
    // file and counted as failed when opening it fails.
    if (std::filesystem::is_directory(arg)) {
      for (const auto& entry : std::filesystem::directory_iterator(arg)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
    } else {
      files.push_back(arg);
    }
    for (const auto& file : files) (replay(file) ? passed : failed) += 1;
  }
  std::printf("%zu passed, %zu failed\n", passed, failed);
  // Without the second test, an empty corpus directory or no arguments (0 passed, 0 failed) would
  // exit 0.
  return failed == 0 && passed > 0 ? 0 : 1;
}
