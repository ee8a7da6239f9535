// The listing walk over pages served from memory: pages joined in order, a failing page failing the whole
// listing, and the ends that a faulty service cannot take away from it.

#include "tovix/core/api/paging.hpp"

#include <gtest/gtest.h>

namespace tovix::api {
namespace {

struct Row {
  std::string id;
  static auto json_record() { return json::record("Row", json::field("id", &Row::id)); }
};

struct Walk {
  std::vector<std::uint32_t> asked;
  ApiResult<std::vector<Row>> result;
};

// Walks pages served by `page_text` (page number -> answer), recording which pages were asked for.
Walk walk(std::function<ApiResult<std::string>(std::uint32_t)> page_text, std::uint32_t max_pages = kMaxListPages) {
  Walk w;
  w.result = read_all_pages<Row>(
      [&](std::uint32_t page) {
        w.asked.push_back(page);
        return page_text(page);
      },
      max_pages);
  return w;
}

std::vector<std::string> ids(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (const Row& row : rows) out.push_back(row.id);
  return out;
}

TEST(ListingWalk, JoinsThePagesInOrderUntilOneWithoutNext) {
  const std::vector<std::string> pages = {
      R"({"next":"/p?page=2","results":[{"id":"a"},{"id":"b"}]})",
      R"({"count":3,"next":"","results":[]})",  // an empty marker still says "more"
      R"({"next":null,"results":[{"id":"c"}]})",
  };
  auto w = walk([&](std::uint32_t page) { return ApiResult<std::string>(pages.at(page - 1)); });
  ASSERT_TRUE(w.result) << w.result.error().code;
  EXPECT_EQ(ids(*w.result), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(w.asked, (std::vector<std::uint32_t>{1, 2, 3}));

  auto single = walk([](std::uint32_t) { return ApiResult<std::string>(R"({"results":[]})"); });
  ASSERT_TRUE(single.result);
  EXPECT_TRUE(single.result->empty());
  EXPECT_EQ(single.asked.size(), 1u);  // an absent marker ends the listing like null
}

TEST(ListingWalk, AFailingOrUnreadablePageFailsTheWholeListing) {
  struct Case {
    const char* second_page;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {nullptr, "server_error", "maintenance"},
      {R"({"next":null})", "invalid_response", "missing field `results` at line 1 column 13"},
      {R"({"next":1,"results":[]})", "invalid_response",
       "invalid type: integer `1`, expected a string at line 1 column 9"},
      {R"({"results":[],"results":[]})", "invalid_response", "duplicate field `results` at line 1 column 23"},
      {R"({"results":[{"id":7}]})", "invalid_response",
       "invalid type: integer `7`, expected a string at line 1 column 19"},
      {R"({"results":[]} x)", "invalid_response", "trailing characters at line 1 column 16"},
      {R"([null,[]])", "invalid_response", "invalid type: sequence, expected struct Paginated at line 1 column 0"},
  };
  for (const Case& c : cases) {
    auto w = walk([&](std::uint32_t page) -> ApiResult<std::string> {
      if (page == 1) return R"({"next":"2","results":[{"id":"a"}]})";
      if (c.second_page == nullptr) {
        ApiError error = ApiError::local("server_error", "maintenance");
        error.status = 503;
        return std::unexpected(error);
      }
      return c.second_page;
    });
    ASSERT_FALSE(w.result) << c.code;
    EXPECT_EQ(w.result.error().code, c.code);
    EXPECT_EQ(w.result.error().message, c.message);
    EXPECT_EQ(w.asked.size(), 2u);
  }
}

TEST(ListingWalk, OnlyThePresenceOfTheMarkerCountsNeverItsText) {
  // Markers that repeat from page to page, empty or not, still say "another page follows".
  const std::vector<std::vector<std::string>> listings = {
      {R"("")", R"("")", R"("")", "null"},
      {R"("/p?page=2")", R"("/p?page=2")", R"("/p?page=2")", "null"},
      {R"("")", R"("x")", R"("")", "null"},
  };
  for (const auto& markers : listings) {
    auto w = walk([&](std::uint32_t page) {
      return ApiResult<std::string>(R"({"next":)" + markers.at(page - 1) + R"(,"results":[{"id":")" +
                                    std::to_string(page) + R"("}]})");
    });
    ASSERT_TRUE(w.result) << markers[0] << " " << w.result.error().code;
    EXPECT_EQ(ids(*w.result), (std::vector<std::string>{"1", "2", "3", "4"})) << markers[0];
    EXPECT_EQ(w.asked, (std::vector<std::uint32_t>{1, 2, 3, 4})) << markers[0];
  }
}

TEST(ListingWalk, AListingThatNeverEndsStopsAtThePageLimit) {
  auto endless = [](std::uint32_t page) {
    return ApiResult<std::string>(R"({"next":")" + std::to_string(page + 1) + R"(","results":[]})");
  };
  auto w = walk(endless);
  ASSERT_FALSE(w.result);
  EXPECT_EQ(w.result.error().message, "the listing did not end within 1000 pages");
  EXPECT_EQ(w.asked.size(), kMaxListPages);
  EXPECT_EQ(w.asked.back(), kMaxListPages);

  // A service that ignores the page number and answers the same page for ever is bounded the same way.
  auto same = walk([](std::uint32_t) { return ApiResult<std::string>(R"({"next":"","results":[{"id":"a"}]})"); });
  ASSERT_FALSE(same.result);
  EXPECT_EQ(same.result.error().code, "invalid_response");
  EXPECT_FALSE(same.result.error().status);
  EXPECT_EQ(same.asked.size(), kMaxListPages);

  auto small = walk(endless, 3);
  EXPECT_EQ(small.result.error().message, "the listing did not end within 3 pages");
  EXPECT_EQ(small.asked.size(), 3u);
  // A listing that ends on its last allowed page is whole.
  auto exact = walk(
      [](std::uint32_t page) {
        return ApiResult<std::string>(page < 3 ? R"({"next":")" + std::to_string(page) + R"(","results":[]})"
                                               : R"({"results":[{"id":"z"}]})");
      },
      3);
  ASSERT_TRUE(exact.result);
  EXPECT_EQ(ids(*exact.result), std::vector<std::string>{"z"});
}

}  // namespace
}  // namespace tovix::api
