/*
 * Runs the path plug-in against made-up environments held in a map, so the results do not depend
 * on the variables of the machine running the tests.
 */
#include "app/path_plugin.hpp"

#include <map>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tovix/shell/testing/reply.hpp"

namespace tovix_lib {
namespace {

using tovix::shell::Invocation;

// The plug-in's answer for an environment: the resolved JSON text, or "rejected: " and the rejection's text.
std::string answer_for(const std::map<std::string, std::string>& vars, const char* command = "app_data_dir") {
  auto plugin = make_path_plugin([vars](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    return it == vars.end() ? std::nullopt : std::optional(it->second);
  });
  // Stays in place if the handler returns true without replying, which makes a forgotten answer
  // visible in the comparison.
  std::string answer = "unanswered";
  Invocation call;
  call.reply = tovix::shell::testing::reply_to(command, [&](bool ok, const std::string& json) {
    answer = ok ? json : "rejected: " + nlohmann::json::parse(json).get<std::string>();
  });
  if (!plugin.handle(command, std::move(call))) return "not handled";
  return answer;
}

TEST(PathPlugin, NamesTheApplicationDataFolderAndNothingElse) {
  // APPDATA is used as it stands, while HOME alone gets .local/share added; with neither, the
  // command is rejected.
  EXPECT_EQ(answer_for({{"APPDATA", "/home/u/roaming"}}), R"("/home/u/roaming/com.wexlo.tovix")");
  EXPECT_EQ(answer_for({{"HOME", "/home/u"}}), R"("/home/u/.local/share/com.wexlo.tovix")");
  EXPECT_EQ(answer_for({}), "rejected: app_data_unavailable");
  EXPECT_EQ(answer_for({{"APPDATA", "/r"}}, "home_dir"), "not handled");
}

}  // namespace
}  // namespace tovix_lib
