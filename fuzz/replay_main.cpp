// The fuzz targets' entry points run over their corpus by the regular compiler's build, so the suite checks every
// seed without clang's libFuzzer build (`make fuzz` has that). It takes libFuzzer's command line: a flag ("-name=…")
// is passed over, a file is one input, a folder gives each file in it, in name order.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputs_of(const fs::path& named) {
  std::error_code ec;
  if (!fs::is_directory(named, ec)) return {named};
  std::vector<fs::path> files;
  for (fs::directory_iterator it(named, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) files.push_back(it->path());
  if (ec) std::fprintf(stderr, "replay: cannot list %s: %s\n", named.c_str(), ec.message().c_str());
  std::sort(files.begin(), files.end());
  return files;
}

bool replay(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in.good() && !in.eof()) {
    std::fprintf(stderr, "replay: cannot read %s\n", file.c_str());
    return false;
  }
  // A buffer of the input's own size, as libFuzzer passes it, so a read past its end is one past the allocation.
  const auto data = std::make_unique_for_overwrite<std::uint8_t[]>(text.size());
  std::copy(text.begin(), text.end(), data.get());
  std::printf("replay: %s\n", file.c_str());
  std::fflush(stdout);
  LLVMFuzzerTestOneInput(data.get(), text.size());
  return true;
}

// The targets that write files do so under TOVIX_FUZZ_SCRATCH; where no one named one, the replay makes its own
// and removes it afterwards, as run-fuzzer does around a libFuzzer run.
struct Scratch {
  fs::path made;
  Scratch() {
    const char* named = std::getenv("TOVIX_FUZZ_SCRATCH");
    if (named && *named) return;
    std::error_code ec;
    std::string pattern = (fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path(ec)) /
                          "tovix-fuzz-replay.XXXXXX";
    if (!::mkdtemp(pattern.data())) return;
    made = pattern;
    ::setenv("TOVIX_FUZZ_SCRATCH", made.c_str(), 1);
  }
  ~Scratch() {
    std::error_code ignored;
    if (!made.empty()) fs::remove_all(made, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-') continue;
    const auto found = inputs_of(argv[i]);
    files.insert(files.end(), found.begin(), found.end());
  }
  const Scratch scratch;
  std::size_t unread = 0;
  for (const auto& file : files)
    if (!replay(file)) ++unread;
  std::printf("replay: %zu input(s) ran, %zu unreadable\n", files.size() - unread, unread);
  return unread == 0 ? 0 : 1;
}
