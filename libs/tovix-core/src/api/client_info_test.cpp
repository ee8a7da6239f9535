/*
 * Pins the exact text of both JSON shapes of the client record, since member names and order are
 * part of what is sent. One fixed build goes through for_request(), and its header form is decoded
 * again before it is compared.
 */
#include "tovix/core/api/client_info.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tovix/base/encoding.hpp"

namespace tovix::api {
namespace {

// The empty second value is the OS version: it shows that an empty member is still written.
const ClientDescription kBuild{"windows", "", "0.10.2104", "dev", "Tovix Desktop"};
const char* const kInstall = "3f2c9a4e-1b7d-4c2e-9a61-0d5e8b7f6a21";

std::string decoded(const std::string& header) {
  auto bytes = base64url_decode(header).value();
  return std::string(bytes.begin(), bytes.end());
}

TEST(ClientInfo, HeaderIsUnpaddedBase64urlOfTheEightSnakeCaseMembersInOrder) {
  const ClientInfo info = ClientInfo::for_request(kBuild, kInstall, "en-US");
  const std::string header = info.header_value();
  EXPECT_EQ(header.find('='), std::string::npos);
  EXPECT_EQ(decoded(header),
            R"({"install_id":"3f2c9a4e-1b7d-4c2e-9a61-0d5e8b7f6a21","client_type":"desktop","platform":"windows",)"
            R"("os_version":"","app_version":"0.10.2104","app_channel":"dev","device_name":"Tovix Desktop",)"
            R"("language":"en-US"})");
}

TEST(ClientInfo, BodyHasNineCamelCaseMembersWithModelEqualToTheDeviceName) {
  const ClientInfo info = ClientInfo::for_request(kBuild, kInstall, "");
  EXPECT_EQ(info.to_json(),
            R"({"installId":"3f2c9a4e-1b7d-4c2e-9a61-0d5e8b7f6a21","clientType":"desktop","platform":"windows",)"
            R"("osVersion":"","appVersion":"0.10.2104","appChannel":"dev","deviceName":"Tovix Desktop",)"
            R"("model":"Tovix Desktop","language":""})");
  EXPECT_TRUE(decoded(info.header_value()).ends_with(R"("language":""})"));  // empty, never left out
}

TEST(ClientInfo, QuotesAndNonAsciiStayValidJsonInsideTheHeader) {
  ClientDescription odd = kBuild;
  odd.device_name = "Desk \"7\" \\ 桌面";
  const auto parsed = nlohmann::json::parse(decoded(ClientInfo::for_request(odd, kInstall, "zh-CN").header_value()));
  EXPECT_EQ(parsed.at("device_name"), "Desk \"7\" \\ 桌面");
  EXPECT_EQ(parsed.size(), 8u);
  // The header has eight members against the body's nine: model would only repeat the device name.
  EXPECT_FALSE(parsed.contains("model"));
}

}  // namespace
}  // namespace tovix::api
