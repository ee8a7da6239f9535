// Normalising a base map (decode, flatten onto white, JPEG at quality 82) for a 1440 x 3200 PNG screenshot and a
// 4000 x 3000 JPEG photo, beside ImageMagick's convert doing the same decode and encode at the same quality.
//
//   basemap_bench [--iterations N] [--small]      (--small: a tenth of each side, for the smoke run)
//
// Each tool runs N times per picture: Tovix N times in one process and again once per process (as convert always
// runs, so both pay a process start), convert as a child process. Prints the median and the slowest time and the
// peak resident memory of the runs.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "basemaps/picture_normalise.hpp"
#include "testing/pictures.hpp"
#include "tovix/base/encoding.hpp"
#include "tovix/platform/spawn.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Figures {
  std::vector<double> ms;
  long peak_kib = 0;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the program to its end; its wall time in ms, and its peak resident memory through `peak_kib`.
double run_child(const std::vector<std::string>& argv, long* peak_kib) {
  const auto start = Clock::now();
  auto spawned = tovix::platform::spawn({.argv = argv});
  if (!spawned) {
    std::fprintf(stderr, "%s failed to start: %s\n", argv[0].c_str(), spawned.error().message.c_str());
    std::exit(1);
  }
  int status = 0;
  rusage usage{};
  wait4(spawned->pid, &status, 0, &usage);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", argv[0].c_str(), status);
    std::exit(1);
  }
  if (peak_kib) *peak_kib = std::max(*peak_kib, usage.ru_maxrss);
  return ms;
}

void report(const char* picture, const char* tool, Figures figures) {
  std::sort(figures.ms.begin(), figures.ms.end());
  std::printf("%-26s %-22s median %8.1f ms   slowest %8.1f ms   peak %7.1f MiB\n", picture, tool,
              figures.ms[figures.ms.size() / 2], figures.ms.back(), figures.peak_kib / 1024.0);
}

// One normalisation in a process of its own: `basemap_bench --one IN OUT`.
int normalise_once(const char* in, const char* out) {
  const std::string bytes = read_file(in);
  auto normalised = tovix_lib::basemaps::normalise_picture(tovix::as_bytes(bytes));
  if (!normalised) {
    std::fprintf(stderr, "%s\n", normalised.error().message.c_str());
    return 1;
  }
  std::ofstream(out, std::ios::binary) << normalised->jpeg;
  return 0;
}

// N normalisations in this process, each one's milliseconds a line of TIMES: `--in-process IN N TIMES`.
int time_in_process(const char* in, int iterations, const char* times) {
  const std::string bytes = read_file(in);
  std::ofstream out(times);
  for (int i = 0; i < iterations; ++i) {
    const auto start = Clock::now();
    auto normalised = tovix_lib::basemaps::normalise_picture(tovix::as_bytes(bytes));
    if (!normalised) return 1;
    out << std::chrono::duration<double, std::milli>(Clock::now() - start).count() << "\n";
  }
  return 0;
}

// The two pictures: `--make DIR SCALE`. A game screenshot as Android saves it (RGBA, opaque, rich in detail) and a
// camera photo (a quality-92 JPEG).
int make_pictures(const fs::path& dir, std::uint32_t scale) {
  std::ofstream(dir / "screenshot.png", std::ios::binary)
      << tovix_lib::testing::encode_png(tovix_lib::testing::photo_like(1440 / scale, 3200 / scale));
  const auto photo = tovix_lib::testing::photo_like(4000 / scale, 3000 / scale);
  tovix_lib::testing::RawPicture rgb{photo.width, photo.height, 3, 8, {}};
  for (std::size_t i = 0; i < photo.samples.size(); i += 4)
    rgb.samples.insert(rgb.samples.end(), photo.samples.begin() + i, photo.samples.begin() + i + 3);
  std::ofstream(dir / "photo.jpg", std::ios::binary) << tovix_lib::testing::encode_jpeg_file(rgb, 92, false);
  return 0;
}

}  // namespace

// Every picture is made and every run is timed in a child process, so this process stays small: a child's peak
// memory as Linux reports it includes what its parent held when it forked.
int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (argc == 4 && mode == "--one") return normalise_once(argv[2], argv[3]);
  if (argc == 5 && mode == "--in-process") return time_in_process(argv[2], std::atoi(argv[3]), argv[4]);
  if (argc == 4 && mode == "--make") return make_pictures(argv[2], static_cast<std::uint32_t>(std::atoi(argv[3])));
  int iterations = 5;
  bool small = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--iterations" && i + 1 < argc) iterations = std::max(1, std::atoi(argv[++i]));
    if (arg == "--small") small = true;
  }
  const char* convert = "/usr/bin/convert";
  const bool have_convert = access(convert, X_OK) == 0;
  const std::string self = fs::canonical("/proc/self/exe").string();
  const fs::path dir = fs::temp_directory_path() / ("tovix-basemap-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  run_child({self, "--make", dir.string(), small ? "10" : "1"}, nullptr);

  std::printf("basemap_bench: %d iteration(s); JPEG quality 82, flattened onto white\n", iterations);
  for (const char* name : {"screenshot.png", "photo.jpg"}) {
    const fs::path input = dir / name;
    const std::string label = std::string(name) + " (" + std::to_string(fs::file_size(input) / 1024) + " KiB)";

    Figures in_process;
    const std::string times = (dir / "times.txt").string();
    run_child({self, "--in-process", input.string(), std::to_string(iterations), times}, &in_process.peak_kib);
    std::ifstream lines(times);
    for (double ms = 0; lines >> ms;) in_process.ms.push_back(ms);
    Figures own_process;
    const std::string tovix_out = (dir / "tovix.jpg").string();
    for (int i = 0; i < iterations; ++i)
      own_process.ms.push_back(run_child({self, "--one", input.string(), tovix_out}, &own_process.peak_kib));
    report(label.c_str(), "tovix (in process)", in_process);
    report(label.c_str(), "tovix (own process)", own_process);

    if (have_convert) {
      Figures magick;
      const std::string magick_out = (dir / "convert.jpg").string();
      for (int i = 0; i < iterations; ++i)
        magick.ms.push_back(run_child({convert, input.string(), "-background", "white", "-alpha", "remove", "-alpha",
                                       "off", "-quality", "82", magick_out},
                                      &magick.peak_kib));
      report(label.c_str(), "convert", magick);
      std::printf("%-26s JPEG out: tovix %.2f MiB, convert %.2f MiB\n", "", fs::file_size(tovix_out) / 1048576.0,
                  fs::file_size(magick_out) / 1048576.0);
    } else {
      std::printf("%-26s (no %s: ImageMagick not installed)\n", "", convert);
    }
  }
  fs::remove_all(dir);
  return 0;
}
