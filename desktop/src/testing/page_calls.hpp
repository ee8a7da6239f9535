#pragma once
// Test support: a page that calls commands one after another and reads each answer, skipping events between.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/app_fixture.hpp"

namespace tovix_lib::testing {

class PageCalls {
 public:
  explicit PageCalls(tovix::shell::testing::PageClient& page) : page_(page) {}

  // The reply's "result", or {"rejected": error}; "<no answer>" when the socket gave up.
  nlohmann::json call(std::string_view command, std::string_view args = "{}") {
    const int id = ++next_id_;
    page_.send(request(id, command, args));
    for (;;) {
      const std::string raw = page_.read();
      const auto message = nlohmann::json::parse(raw, nullptr, false);
      if (message.is_discarded()) return "<no answer>";
      if (message.value("id", -1) != id) continue;  // an event
      last_reply_ = raw;
      return message.value("ok", false) ? message["result"] : nlohmann::json{{"rejected", message["error"]}};
    }
  }

  // The member names of the last result, in the order written.
  std::vector<std::string> result_keys() const {
    std::vector<std::string> keys;
    const auto reply = nlohmann::ordered_json::parse(last_reply_);  // kept: the loop walks into it
    for (const auto& [key, _] : reply["result"].items()) keys.push_back(key);
    return keys;
  }

 private:
  tovix::shell::testing::PageClient& page_;
  int next_id_ = 0;
  std::string last_reply_;
};

}  // namespace tovix_lib::testing
