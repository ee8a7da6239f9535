/*
 * Writes a page's requests as JSON text and reads the socket until the message with the same id
 * arrives, since other messages may come in between.
 */
#include "testing/page_requests.hpp"

#include <utility>

#include <fmt/format.h>

namespace tovix_lib::testing {

std::string request(int id, std::string_view command, std::string_view args_json) {
  // Nothing is escaped, so `args_json` must be valid JSON itself: id 3, "ping" and "{}" give
  // {"id":3,"cmd":"ping","args":{}}.
  return fmt::format(R"({{"id":{},"cmd":"{}","args":{}}})", id, command, args_json);
}

void await_page(tovix::shell::testing::PageClient& page) {
  page.send(R"({"id":900001,"window":"isVisible"})");
  while (true) {
    auto message = nlohmann::json::parse(page.read());
    if (message.contains("id") && message["id"] == 900001) return;
  }
}

nlohmann::json call_command(tovix::shell::testing::PageClient& page, int id, std::string_view command,
                            std::string_view args_json, std::vector<nlohmann::json>* others) {
  page.send(request(id, command, args_json));
  while (true) {
    auto message = nlohmann::json::parse(page.read());
    if (message.contains("id") && message["id"] == id) return message;
    if (others != nullptr) others->push_back(std::move(message));
  }
}

}  // namespace tovix_lib::testing
