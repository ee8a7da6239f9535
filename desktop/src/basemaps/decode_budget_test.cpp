// The decode budget: the size a picture claims is read from its header alone, and pictures posted together are
// decoded only as far as the budget allows at once, so memory stays bounded however many bombs arrive.

#include "basemaps/decode_budget.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "basemaps/picture_normalise.hpp"
#include "memory_peak.hpp"
#include "testing/pictures.hpp"
#include "tovix/base/encoding.hpp"
#include "tovix/base/testing/eventually.hpp"

namespace tovix_lib::basemaps {
namespace {

// The state letter of one of this process's threads ('R' running, 'S' asleep in a wait, ...), from /proc.
char thread_state(pid_t thread) {
  std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/stat");
  const std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto name_end = stat.rfind(')');  // the name in parentheses may hold spaces
  return name_end == std::string::npos || name_end + 2 >= stat.size() ? '?' : stat[name_end + 2];
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> claimed(const std::string& file) {
  const auto size = claimed_picture_size(tovix::as_bytes(file));
  if (!size) return std::nullopt;
  return std::pair{size->width, size->height};
}

TEST(DecodeBudget, ThePictureSizeIsReadFromTheHeaderAlone) {
  const auto small = testing::photo_like(40, 30);
  testing::RawPicture rgb = small;
  rgb.channels = 3;
  rgb.samples.clear();
  for (std::size_t i = 0; i < small.samples.size(); i += 4)
    rgb.samples.insert(rgb.samples.end(), &small.samples[i], &small.samples[i] + 3);
  using Size = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  EXPECT_EQ(claimed(testing::png_header_only(8000, 8000)), (Size{{8000, 8000}}));
  EXPECT_EQ(claimed(testing::encode_png(small)), (Size{{40, 30}}));
  EXPECT_EQ(claimed(testing::encode_jpeg_file(rgb, 80, false)), (Size{{40, 30}}));
  EXPECT_EQ(claimed(testing::encode_jpeg_file(rgb, 80, true)), (Size{{40, 30}}));
  EXPECT_EQ(claimed(testing::encode_webp(small, true)), (Size{{40, 30}}));
  EXPECT_EQ(claimed("not a picture"), std::nullopt);
  EXPECT_EQ(claimed(std::string("\xFF\xD8\xFF\xE0\x00", 5)), std::nullopt);  // cut before any frame
  EXPECT_EQ(decode_peak_bytes(PictureSize{100, 10}), 5000u);
  EXPECT_EQ(decode_peak_bytes(PictureSize{100000, 100000}), 0u) << "refused by the decoder before it allocates";
}

TEST(DecodeBudget, PicturesPostedTogetherAreDecodedWithinTheBudget) {
  // Eight pictures of 6.25 megapixels with transparency: each decode takes 25 MiB of pixels and more beside.
  const std::string file = testing::encode_png(testing::photo_like(2500, 2500, true));
  DecodeBudget budget(64ull << 20);
  const tovix::testing::MemoryPeak peak;
  std::vector<std::jthread> uploads;
  std::atomic<int> normalised{0};
  for (int i = 0; i < 8; ++i)
    uploads.emplace_back([&] {
      if (normalise_picture(tovix::as_bytes(file), kMaxUploadBytes, budget)) ++normalised;
    });
  uploads.clear();
  EXPECT_EQ(normalised, 8);
  EXPECT_LE(budget.peak_reserved(), budget.capacity());
  EXPECT_GE(budget.peak_reserved(), 2 * decode_peak_bytes(PictureSize{2500, 2500})) << "two fit at once";
  if (peak.measurable()) {
    EXPECT_LT(peak.grown_mib(), 170u) << "peak memory above the idle level while eight pictures were normalised";
  }
}

TEST(DecodeBudget, AReservationWaitsItsTurnAndGivesUpAfterItsPatience) {
  DecodeBudget budget(100);
  auto whole = budget.reserve(1000, std::chrono::milliseconds(0));  // more than the budget: cut to all of it
  ASSERT_TRUE(whole);
  EXPECT_FALSE(budget.reserve(1, std::chrono::milliseconds(50)));
  // The whole budget is given back once the reservation below is asleep in its wait, the only place its thread
  // sleeps, so that it is shown waiting its turn rather than finding the budget free.
  std::atomic<pid_t> waiter{0};
  std::jthread later([&] {
    const bool asleep = tovix::eventually([&] { return waiter != 0 && thread_state(waiter) == 'S'; });
    EXPECT_TRUE(asleep) << "the reservation never waited";
    auto done = std::move(whole);
  });
  waiter = static_cast<pid_t>(::gettid());
  EXPECT_TRUE(budget.reserve(60, std::chrono::seconds(5)));
}

}  // namespace
}  // namespace tovix_lib::basemaps
