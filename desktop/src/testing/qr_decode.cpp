/*
 * Writes the SVG into `dir`, which must already exist, then runs two child processes in turn: one
 * renders it to a PNG, the other prints the text it finds there.
 */
#include "testing/qr_decode.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "tovix/platform/process_runner.hpp"

namespace tovix_lib::testing {

std::string decode_qr_svg(const std::string& svg, const std::filesystem::path& dir) {
  const auto svg_path = dir / "code.svg";
  const auto png_path = dir / "code.png";
  // The unnamed stream closes at the end of this statement, so the file is complete before the
  // converter opens it.
  std::ofstream(svg_path) << svg;
  auto runner = tovix::platform::make_process_runner();
  auto run = [&](std::string program, std::vector<std::string> args) {
    tovix::platform::ProcessRequest step(std::move(program), std::move(args));
    step.deadline = std::chrono::seconds(20);
    auto outcome = runner->run(step);
    // A failed expectation does not return, so the second tool runs even after the first has
    // failed.
    EXPECT_TRUE(outcome && outcome->exit_code == 0) << (outcome ? outcome->stderr_bytes : outcome.error().message);
    return outcome && outcome->exit_code == 0 ? outcome->stdout_bytes : std::string();
  };
  run("/usr/bin/rsvg-convert", {"-w", "400", "-h", "400", "-o", png_path.string(), svg_path.string()});
  std::string text = run("/usr/bin/zbarimg", {"--raw", "-q", png_path.string()});
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

}  // namespace tovix_lib::testing
