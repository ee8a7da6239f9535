/*
 * Checks how perf_stat_json derives an average from a count and total, and how it rounds.
 */
#include "device/hid_worker_perf.hpp"

#include <gtest/gtest.h>

namespace tovix_lib::hid_session {
namespace {

TEST(PerfStat, RoundsToThreeDecimals) {
  EXPECT_EQ(perf_stat_json(3, 1.0, 0.4444),
            (nlohmann::json{{"count", 3}, {"total", 1.0}, {"avg", 0.333}, {"max", 0.444}}));
  EXPECT_EQ(perf_stat_json(2, 0.0015, 0.0015)["total"], 0.002);  // half away from zero
  EXPECT_EQ(perf_stat_json(0, 0, 0)["avg"], 0.0);
  // Compared as text because nlohmann's == treats 0 and 0.0 as equal.
  EXPECT_EQ(perf_stat_json(7).dump(), R"({"avg":0,"count":7,"max":0,"total":0})");
}

}  // namespace
}  // namespace tovix_lib::hid_session
