#pragma once
// Test support: a companion link running on a real loopback socket with the test's clock, a trust store in a
// temporary folder under the fake data protection, and every event it emits recorded, with waits that have
// deadlines. The phones are tovix::fakes::CompanionPhone instances on the link's port.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "companion/link_state.hpp"
#include "companion/pairing.hpp"
#include "companion/socket_loop.hpp"
#include "companion_phone.hpp"
#include "testing/page_requests.hpp"
#include "testing/test_dir.hpp"
#include "tovix/base/fake_clock.hpp"
#include "tovix/platform/fake/fake_data_protection.hpp"

namespace tovix_lib::cursor_link::testing {

struct Event {
  std::string name;
  std::string payload;
  bool operator==(const Event&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Event& e) { return out << e.name << " " << e.payload; }

class EventLog {
 public:
  void add(std::string_view name, std::string payload) {
    std::lock_guard lock(events_lock_);
    events_.push_back({std::string(name), std::move(payload)});
    changed_.notify_all();
  }
  std::vector<Event> events() const {
    std::lock_guard lock(events_lock_);
    return events_;
  }
  // Waits until an event equal to `wanted` was emitted.
  bool wait_for(const Event& wanted, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(events_lock_);
    return changed_.wait_for(lock, limit,
                             [&] { return std::find(events_.begin(), events_.end(), wanted) != events_.end(); });
  }
  // Waits until an event equal to `wanted` was emitted after the first `seen` ones: an earlier one does not count.
  bool wait_for_after(std::size_t seen, const Event& wanted,
                      std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(events_lock_);
    return changed_.wait_for(lock, limit, [&] {
      return std::find(events_.begin() + static_cast<std::ptrdiff_t>(std::min(seen, events_.size())), events_.end(),
                       wanted) != events_.end();
    });
  }
  void clear() {
    std::lock_guard lock(events_lock_);
    events_.clear();
  }

 private:
  mutable std::mutex events_lock_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

inline Event status_event(std::string payload) { return {std::string(kStatusEvent), std::move(payload)}; }
inline Event cal_event(std::string payload) { return {std::string(kCalEvent), std::move(payload)}; }

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A page on a running shell, calling one command at a time and skipping the events in between.
class CommandPage {
 public:
  explicit CommandPage(tovix::shell::testing::RunningShell& running)
      : page_(tovix::shell::testing::PageClient::page(running)) {}

  // The reply's "result", or {"rejected": its error}.
  nlohmann::json call(std::string_view command, std::string_view args = "{}") {
    const int id = ++next_id_;
    page_->send(tovix_lib::testing::request(id, command, args));
    for (;;) {
      const std::string raw = page_->read();
      const auto message = nlohmann::json::parse(raw, nullptr, false);
      if (message.is_discarded()) return "<no answer>";
      if (message.value("id", -1) != id) continue;  // an event
      last_reply_ = raw;
      return message.value("ok", false) ? message["result"] : nlohmann::json{{"rejected", message["error"]}};
    }
  }
  // The whole text of the last reply, for key order.
  const std::string& last_reply() const { return last_reply_; }

 private:
  std::unique_ptr<tovix::shell::testing::PageClient> page_;
  int next_id_ = 0;
  std::string last_reply_;
};

// The 8-byte pointer datagram as the phone receives it.
inline std::string pointer_packet(std::uint8_t flags, std::uint16_t seq, std::uint16_t x, std::uint16_t y) {
  const std::uint8_t bytes[] = {1,
                                flags,
                                std::uint8_t(seq & 0xff),
                                std::uint8_t(seq >> 8),
                                std::uint8_t(x & 0xff),
                                std::uint8_t(x >> 8),
                                std::uint8_t(y & 0xff),
                                std::uint8_t(y >> 8)};
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

inline nlohmann::json rejected(std::string_view text) { return nlohmann::json{{"rejected", text}}; }

class TestLink {
 public:
  explicit TestLink(std::shared_ptr<const tovix::Clock> clock = nullptr,
                    std::optional<std::uint16_t> upload_port = 8421, SenderLimitsConfig limits = {})
      : clock_(clock ? std::move(clock) : tovix::shared_system_clock()),
        protection_(std::make_shared<tovix::platform::FakeDataProtection>()) {
    LinkServices services;
    services.emit = [this](std::string_view name, std::string payload) { events.add(name, std::move(payload)); };
    services.trust_store = TrustStorePlace{dir_.path() / "roaming", protection_};
    services.desktop_version = "9.8.7";
    services.clock = clock_;
    services.app_data_dir = dir_.path() / "roaming";
    services.sender_limits = limits;
    state_ = start_link(std::move(services), upload_port, "0");
  }
  ~TestLink() { stop_link(*state_); }

  CursorLinkState& state() { return *state_; }
  std::shared_ptr<CursorLinkState> shared_state() { return state_; }
  std::uint16_t port() {
    std::lock_guard lock(state_->inner_lock);
    return state_->inner.local_port.value();
  }
  const TrustStorePlace& trust_store() const { return state_->services.trust_store; }
  std::filesystem::path trust_file() const { return *trust_store().app_data_dir / kTrustFileName; }
  tovix::platform::FakeDataProtection& protection() { return *protection_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  // A fresh pairing token, as cursor_link_start stores it.
  std::string open_pairing() {
    std::string token = random_token().value();
    store_pairing_code(*state_, token);
    return token;
  }

  // A manual code, as cursor_link_start stores it beside the token.
  std::string open_manual_code() { return issue_manual_code(*state_).value(); }

  std::unique_ptr<tovix::fakes::CompanionPhone> phone(tovix::fakes::CompanionAppOptions options = {}) {
    return std::make_unique<tovix::fakes::CompanionPhone>(port(), std::move(options));
  }

  // A phone that has paired with a fresh token and is the link's peer.
  std::unique_ptr<tovix::fakes::CompanionPhone> paired_phone(tovix::fakes::CompanionAppOptions options = {}) {
    auto p = phone(std::move(options));
    const auto answer = p->hello(open_pairing());
    EXPECT_TRUE(answer && answer->find("\"verdict\":\"compatible\"") != std::string::npos) << answer.value_or("<none>");
    return p;
  }

  std::optional<CursorPeer> peer() {
    std::lock_guard lock(state_->inner_lock);
    return state_->inner.peer;
  }

  // Runs `look` under the state's lock.
  template <class F>
  auto inner(F&& look) {
    std::lock_guard lock(state_->inner_lock);
    return look(state_->inner);
  }

  EventLog events;

 private:
  tovix_lib::testing::TempDir dir_;
  std::shared_ptr<const tovix::Clock> clock_;
  std::shared_ptr<tovix::platform::FakeDataProtection> protection_;
  std::shared_ptr<CursorLinkState> state_;
};

}  // namespace tovix_lib::cursor_link::testing
