/*
 * Checks the JSON record made from an ApiError and its reduction to the common error. The records
 * are compared as whole texts, so a renamed, reordered or dropped member fails. An unset status,
 * trace id or message is written as null, while unset details are left out.
 */
#include "tovix/core/api/error.hpp"

#include <gtest/gtest.h>

namespace tovix::api {
namespace {

TEST(ApiErrorRecord, WithoutHttpAnswerHasFourMembersAndNoDetails) {
  ApiError error{.code = "network_error", .message = "connection refused"};
  // to_json() is called on an rvalue and moves the strings out, so each error serves for one
  // record only.
  EXPECT_EQ(std::move(error).to_json().dump(),
            R"({"code":"network_error","developerMessage":"connection refused","status":null,"traceId":null})");

  ApiError bare{.code = "network_error"};
  EXPECT_EQ(std::move(bare).to_json().dump(),
            R"({"code":"network_error","developerMessage":null,"status":null,"traceId":null})");
}

TEST(ApiErrorRecord, ServerErrorBodyGivesAllFiveMembersInKeyOrder) {
  ApiError error{.code = "version_conflict",
                 .status = 409,
                 .trace_id = "t-1",
                 .message = "stale",
                 .details = nlohmann::json{{"current", 3}}};
  EXPECT_EQ(std::move(error).to_json().dump(),
            R"({"code":"version_conflict","details":{"current":3},"developerMessage":"stale","status":409,)"
            R"("traceId":"t-1"})");
}

// Details that hold a JSON null count as set, so the member is written. Only an empty optional
// leaves it out.
TEST(ApiErrorRecord, NullDetailsStayAsNullMember) {
  ApiError error{.code = "bad_request", .status = 400, .details = nlohmann::json(nullptr)};
  EXPECT_EQ(std::move(error).to_json().dump(),
            R"({"code":"bad_request","details":null,"developerMessage":null,"status":400,"traceId":null})");
}

// The common error has no place for the status, so 409 is dropped, and a missing message becomes
// an empty string.
TEST(ApiErrorRecord, AsTheCommonErrorKeepsCodeAndMessage) {
  EXPECT_EQ((ApiError{.code = "version_conflict", .status = 409, .message = "stale"}).to_error(),
            (tovix::Error{"version_conflict", "stale"}));
  EXPECT_EQ(ApiError::local("network_error").to_error(), (tovix::Error{"network_error", ""}));
}

}  // namespace
}  // namespace tovix::api
