#pragma once
// Test support: a window's page of the real program started with ProgramRun, connected with the launch token the
// program printed with the window's address.

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "testing/app_fixture.hpp"
#include "testing/program_run.hpp"

namespace tovix_lib::testing {

// A window's page of a running program, once the program has printed the window's address.
class ProgramPage {
 public:
  explicit ProgramPage(ProgramRun& program, const std::string& label = "main") {
    auto window = program.line_containing(R"({"window":")" + label + "\"", std::chrono::seconds(10));
    if (!window) return;
    std::smatch url;
    if (!std::regex_search(
            *window, url,
            std::regex(R"re(127\.0\.0\.1:(\d+)/index\.html\?label=)re" + label + R"re(#token=([0-9a-f]+))re")))
      return;
    const std::string host = "127.0.0.1:" + url[1].str();
    boost::beast::error_code error;
    client_ = tovix::shell::testing::PageClient::connect(static_cast<std::uint16_t>(std::stoi(url[1])),
                                                         "/ipc?label=" + label, host, "http://" + host, error);
    if (client_) {
      client_->send(url[2]);
      await_page(*client_);
    }
  }
  bool connected() const { return client_ != nullptr; }

  // The reply to one command, skipping the events that arrive meanwhile.
  nlohmann::json call(std::string_view command, std::string_view args) {
    const int id = ++last_id_;
    client_->send(request(id, command, args));
    while (true) {
      boost::beast::error_code error;
      auto text = client_->read(error);
      if (!text) return {{"id", id}, {"ok", false}, {"error", "no answer: " + error.message()}};
      auto message = nlohmann::json::parse(*text);
      if (message.contains("id") && message["id"] == id) return message;
    }
  }
  void close() { client_.reset(); }
  // The next event of that name, skipping other messages.
  nlohmann::json next_event(std::string_view name) {
    while (true) {
      boost::beast::error_code error;
      auto text = client_->read(error);
      if (!text) return {{"missing", error.message()}};
      auto message = nlohmann::json::parse(*text);
      if (message.value("event", "") == name) return message["payload"];
    }
  }

 private:
  std::unique_ptr<tovix::shell::testing::PageClient> client_;
  int last_id_ = 0;
};

}  // namespace tovix_lib::testing
