// Sequences nobody wrote down: a phone (the stand-in on loopback) and the page's link commands in random order —
// pairing windows, pairing and pairing again, the phone's port changing, keep-alives, unpairing, rotation reports,
// calibration runs begun, probed, ended and aborted, pointer packets, and silence — on the link's test clock. After
// every step the link is held against a model written from the link's rules:
// - one peer at most, and it is the phone at the address the phone last proved itself from (its code or its
//   secret), with the name that proof gives ("Phone" for a keep-alive that made the peer, the model otherwise);
// - whatever the link sends goes to the peer as it is now: a command reaches a phone that is where the link
//   believes it is, also when the phone moved and proved itself again while the command was under way;
// - a phone that was unpaired stays unlinked until it pairs with the codes of a new pairing window;
// - a calibration ends only by its own commands, an unpair or the peer's silence, and the rotation the phone
//   reported stays until a new handshake or the end of the peer.

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/dispatch.hpp"
#include "companion/calibration_session.hpp"
#include "companion/testing/link.hpp"
#include "tovix/base/testing/eventually.hpp"

namespace tovix_lib::cursor_link {
namespace {

using namespace std::chrono_literals;
using testing::CommandPage;
using testing::TestLink;
using tovix::fakes::CompanionAppOptions;
using tovix::fakes::CompanionPhone;
using tovix::shell::Shell;
using tovix::shell::testing::RunningShell;

constexpr std::size_t kSequences = 20;
constexpr std::size_t kStepsPerSequence = 40;

// What the link must hold, by its rules.
struct Model {
  std::set<std::string> open_codes;  // pairing codes valid now
  std::string phone_code;            // the code the phone holds: the one it paired with last
  bool trusted = false;              // the desktop trusts the phone's secret
  bool phone_has_secret = false;
  bool linked = false;          // the link's peer is the phone …
  std::uint16_t peer_port = 0;  // … at this port
  std::string peer_name;
  std::string peer_code;           // the code the peer proved itself with, empty for none
  std::optional<std::string> cal;  // the calibration session's id
  std::optional<std::tuple<std::uint16_t, std::uint32_t, std::uint32_t>> rotation;
  tovix::Clock::time_point last_heard{};

  bool reachable(std::uint16_t phone_port) const { return linked && peer_port == phone_port; }
  void drop_peer() {
    linked = false;
    cal.reset();
    rotation.reset();
  }
  // A compatible handshake or a keep-alive that made the peer: the phone, here, as it proved itself.
  void link_phone(std::uint16_t port, std::string name, std::string code) {
    linked = true;
    peer_port = port;
    peer_name = std::move(name);
    peer_code = std::move(code);
    rotation.reset();
  }
};

class LinkSequence {
 public:
  explicit LinkSequence(std::uint32_t seed) : random_(seed) {}

  // Runs one sequence; empty when every rule held, else what broke and the steps that led there.
  std::string run() {
    for (std::size_t step = 0; step < kStepsPerSequence && broken_.empty(); ++step) {
      // A phone unheard for long is dropped by the silence rule at a moment of the link's own choosing: the
      // sequence lets the silence come as a step of its own first, so every step's outcome is certain.
      if (model_.linked && clock_->now() - model_.last_heard > 4s)
        silence();
      else
        one_step();
      leftovers();
      check();
    }
    if (broken_.empty()) return {};
    return broken_ + "\nsteps:\n" + log_.str();
  }

 private:
  void note(const std::string& what) { log_ << "  " << what << "\n"; }
  void fail(const std::string& what) {
    if (broken_.empty()) broken_ = what;
  }
  std::uint16_t port() const { return phone_->port(); }
  void heard() { model_.last_heard = clock_->now(); }

  // A round trip of the witness (a stranger on another host that presents a secret nobody trusts, answered
  // "revoked" with no change): every datagram sent before it has been handled.
  void settle() {
    const auto answer = witness_->ask("HELLO - " + witness_->handshake_json("0000"), 5s);
    if (!answer || answer->find("\"verdict\":\"revoked\"") == std::string::npos) fail("the witness was not answered");
  }
  // Sends `text` from the phone; its answer, or none when the link answers nothing.
  std::optional<std::string> send(const std::string& text, bool answer_expected) {
    phone_->send(text);
    if (answer_expected) return phone_->next(5s);
    settle();
    return phone_->next(0ms);
  }
  // What the phone got beyond what the steps took: a datagram nobody asked for.
  void leftovers() {
    while (auto extra = phone_->next(0ms))
      if (!extra->starts_with("CAL ")) fail("the phone got an unexpected datagram: " + *extra);
  }

  void one_step() {
    switch (std::uniform_int_distribution<int>(0, 22)(random_)) {
      case 0:
        return open_window();
      case 1:
      case 2:
        return hello();
      case 3:
        return hello_with_secret();
      case 4:
      case 5:
      case 6:
        return ping(true);
      case 7:
        return ping(false);
      case 8:
      case 9:
        return move();
      case 10:
        return unpair();
      case 11:
      case 12:
        return rotation();
      case 13:
      case 14:
        return begin();
      case 15:
        return probe(false);
      case 16:
      case 17:
      case 18:
        return probe(true);
      case 19:
        return end_or_abort();
      case 20:
        return pointer();
      default:
        return silence();
    }
  }

  void open_window() {
    newest_code_ = link_.open_pairing();
    note("a pairing window opens");
    model_.open_codes.insert(newest_code_);
  }

  // The phone pairs with the code of the newest pairing window (it scans the code shown), or else with the code it
  // holds; that code is then the one it keeps alive with.
  void hello() {
    if (!newest_code_.empty()) model_.phone_code = std::exchange(newest_code_, std::string());
    if (model_.phone_code.empty()) return open_window();
    note("the phone pairs with its code");
    const bool valid = model_.open_codes.contains(model_.phone_code);
    const auto answer = send("HELLO " + model_.phone_code + " " + phone_->handshake_json(""), valid);
    if (!valid) {
      if (answer) fail("a handshake with a withdrawn code was answered: " + *answer);
      return;
    }
    if (!answer || answer->find("\"verdict\":\"compatible\"") == std::string::npos)
      return fail("a pairing with a valid code was refused: " + answer.value_or("<nothing>"));
    model_.trusted = model_.phone_has_secret = true;
    secret_ = nlohmann::json::parse(answer->substr(3))["secret"].get<std::string>();
    model_.link_phone(port(), "Pixel 8", model_.phone_code);
    heard();
  }

  void hello_with_secret() {
    if (!model_.phone_has_secret) return hello();
    note("the phone shows its secret");
    const auto answer = send("HELLO - " + phone_->handshake_json(secret_), true);
    const std::string verdict = model_.trusted ? "compatible" : "revoked";
    if (!answer || answer->find("\"verdict\":\"" + verdict + "\"") == std::string::npos)
      return fail("the secret was answered " + answer.value_or("<nothing>") + ", not " + verdict);
    if (!model_.trusted) return;
    model_.link_phone(port(), "Pixel 8", "");
    heard();
  }

  void ping(bool with_code) {
    const std::string code = with_code ? model_.phone_code : "";
    note(with_code ? "the phone keeps alive with its code" : "the phone keeps alive");
    const bool valid = !code.empty() && model_.open_codes.contains(code);
    bool accepted = model_.reachable(port());
    if (valid) {
      accepted = true;
      if (!model_.linked) model_.link_phone(port(), "Phone", code);
    }
    const auto answer = send(code.empty() ? "PING" : "PING " + code, accepted);
    if (accepted != (answer == "OK")) fail(std::string("the keep-alive was ") + (answer ? "answered" : "not answered"));
    if (accepted && model_.reachable(port())) heard();
  }

  void move() {
    note("the phone's port changes");
    phone_->move_to_new_port();
  }

  void unpair() {
    note("the user unpairs");
    if (page_.call("cursor_link_unpair") != nullptr) fail("unpair failed");
    model_.trusted = false;
    model_.open_codes.clear();
    model_.drop_peer();
  }

  void rotation() {
    const std::uint16_t r = std::uniform_int_distribution<std::uint16_t>(0, 3)(random_);
    note("the phone reports rotation " + std::to_string(r));
    phone_->report_rotation(r, 1080 + r, 2400);
    settle();
    if (model_.reachable(port())) {
      model_.rotation = std::tuple{r, std::uint32_t(1080 + r), std::uint32_t(2400)};
      heard();
    }
  }

  void silence() {
    note("the phone is silent for seven seconds");
    clock_->advance(7s);
    settle();  // a datagram from anyone makes the link look at the peer's silence
    if (model_.linked && !tovix::eventually([&] { return !link_.peer(); }))
      fail("a peer silent for seven seconds is still linked");
    model_.drop_peer();
  }

  // Runs a command that may wait for the phone's acknowledgement. While the phone is not where the link believes
  // it is, each try's time is let pass as it begins; otherwise the phone's acknowledgement must end the wait.
  nlohmann::json command(const std::string& name, const std::string& args,
                         const std::function<void()>& while_waiting = {}) {
    // Counted before the command starts: a first try that begins its wait at once is then still seen.
    std::size_t waits_seen = clock_->waits().size();
    auto answer = std::async(std::launch::async, [&] { return page_.call(name, args); });
    bool acted = !while_waiting;
    for (int round = 0; answer.wait_for(0ms) != std::future_status::ready; ++round) {
      const std::size_t waits = clock_->waits().size();
      if (waits > waits_seen) {
        waits_seen = waits;
        if (!acted) {
          while_waiting();  // the first send was lost: this try ends without an acknowledgement
          acted = true;
          clock_->advance(kCalTryLength);
        } else if (!model_.reachable(port())) {
          clock_->advance(kCalTryLength);
        }
      }
      if (round > 10'000) {  // 10 s: the phone that is where the link believes never got the command
        fail(name + " was not acknowledged by a phone at the peer's address");
        while (answer.wait_for(1ms) != std::future_status::ready) clock_->advance(kCalTryLength);
        break;
      }
      answer.wait_for(1ms);
    }
    return answer.get();
  }
  // What a command must answer when the session may not be there.
  std::optional<std::string> refusal() const {
    if (!model_.linked) return "no_peer";
    if (!model_.cal) return "cal_not_active";
    return std::nullopt;
  }
  void expect(const nlohmann::json& got, const nlohmann::json& wanted, const std::string& what) {
    if (got != wanted) fail(what + " answered " + got.dump() + ", not " + wanted.dump());
  }

  void begin() {
    note("the page begins a calibration");
    const auto answer = command("cursor_link_cal_begin", "{}");
    if (!model_.linked) return expect(answer, testing::rejected("no_peer"), "begin");
    // The new session is recorded before its BEGIN is acknowledged, and stays when it is not; its id is the link's.
    model_.cal = link_.inner([](const CursorLinkInner& inner) { return inner.cal ? inner.cal->sid : "<none>"; });
    if (!model_.reachable(port())) return expect(answer, testing::rejected("app_timeout"), "begin");
    expect(answer, *model_.cal, "begin");
    heard();
  }

  // A probe; `moving`: the phone misses the first send, moves to a new port and proves itself there again (pairs,
  // shows its secret or keeps alive with its code) while the probe waits.
  void probe(bool moving) {
    const auto refused = refusal();
    if (moving && (refused || !model_.reachable(port()))) moving = false;
    note(moving ? "a probe while the phone moves and proves itself again" : "the page sends a probe");
    std::function<void()> meanwhile;
    if (moving) {
      phone_->lose_next(1);
      const int how = std::uniform_int_distribution<int>(0, 2)(random_);
      meanwhile = [this, how] {
        move();
        if (how == 0 && model_.open_codes.contains(model_.phone_code))
          hello();
        else if (how == 1)
          hello_with_secret();
        else
          ping(true);
      };
    }
    const auto answer = command("cursor_link_cal_probe", R"({"sampleId":"s","repeat":1,"bxPct":25,"byPct":75})",
                                meanwhile);
    if (refused) return expect(answer, testing::rejected(*refused), "a probe");
    if (!model_.linked) return expect(answer, testing::rejected("no_peer"), "a probe");
    if (!model_.reachable(port())) return expect(answer, testing::rejected("app_timeout"), "a probe");
    expect(answer, nullptr, "a probe to the phone where it is");
    heard();
  }

  void end_or_abort() {
    const bool end = std::uniform_int_distribution<int>(0, 1)(random_) == 0;
    note(end ? "the page ends the calibration" : "the page aborts the calibration");
    if (!end) {
      expect(page_.call("cursor_link_cal_abort"), nullptr, "abort");
    } else {
      const auto refused = refusal();
      const auto answer = command("cursor_link_cal_end", R"({"result":"success"})");
      if (refused)
        expect(answer, testing::rejected(*refused), "end");
      else if (!model_.reachable(port()))
        expect(answer, testing::rejected("app_timeout"), "end");
      else
        expect(answer, nullptr, "end");
    }
    model_.cal.reset();
  }

  void pointer() {
    const std::uint16_t x = std::uniform_int_distribution<std::uint16_t>(0, 32767)(random_);
    note("the pointer moves to x " + std::to_string(x));
    expect(page_.call("cursor_link_send", R"({"x":)" + std::to_string(x) + R"(,"y":7,"tapFlash":false})"), nullptr,
           "send");
    if (!model_.reachable(port())) return;
    const auto packet = phone_->next(5s);
    if (!packet || packet->size() != 8 || std::uint8_t((*packet)[0]) != 1 ||
        (std::uint8_t((*packet)[4]) | std::uint8_t((*packet)[5]) << 8) != x)
      fail("the pointer packet did not reach the phone where it is");
  }

  void check() {
    if (!broken_.empty()) return;
    const auto peer = link_.peer();
    if (peer.has_value() != model_.linked)
      return fail(model_.linked ? "the phone is not linked" : "a peer is linked: " + peer->name);
    if (peer) {
      if (peer->addr.text() != "127.0.0.1:" + std::to_string(model_.peer_port))
        return fail("the peer is " + peer->addr.text() + ", the phone proved itself from port " +
                    std::to_string(model_.peer_port));
      if (peer->name != model_.peer_name) return fail("the peer is named " + peer->name + ", not " + model_.peer_name);
    }
    const auto [cal, rotation] = link_.inner([](const CursorLinkInner& inner) {
      std::optional<std::tuple<std::uint16_t, std::uint32_t, std::uint32_t>> r;
      if (inner.rotation) r = std::tuple{inner.rotation->surface_rotation, inner.rotation->w_px, inner.rotation->h_px};
      return std::pair{inner.cal ? std::optional<std::string>(inner.cal->sid) : std::nullopt, r};
    });
    if (cal != model_.cal)
      return fail("the calibration session is " + cal.value_or("none") + ", not " + model_.cal.value_or("none"));
    if (rotation != model_.rotation) return fail("the rotation is not the one the peer reported last");
  }

  std::mt19937 random_;
  std::shared_ptr<tovix::FakeClock> clock_ = std::make_shared<tovix::FakeClock>();
  // Strangers' budgets are not what this is about: the phone is one while it is not the peer.
  TestLink link_{clock_, 8421, SenderLimitsConfig{.budget_burst = 1e9, .overall_budget_burst = 1e9}};
  RunningShell running_{[this](Shell& shell) {
    ASSERT_TRUE(shell.manage<CursorLinkState>(link_.shared_state()));
    shell.on_command(invoke_handler);
  }};
  CommandPage page_{running_};
  std::unique_ptr<CompanionPhone> phone_ = link_.phone();
  std::unique_ptr<CompanionPhone> witness_ = link_.phone(
      CompanionAppOptions{.device_key = "witness", .address = "127.0.0.2"});
  std::string secret_;
  std::string newest_code_;  // a pairing window's code the phone has not scanned yet
  Model model_;
  std::string broken_;
  std::ostringstream log_;
};

TEST(LinkSequence, RandomSequencesKeepTheLinksRules) {
  for (std::uint32_t seed = 1; seed <= kSequences; ++seed) {
    const std::string broken = LinkSequence(seed).run();
    if (broken.empty()) continue;
    ADD_FAILURE() << "seed " << seed << ": " << broken;
    break;
  }
}

}  // namespace
}  // namespace tovix_lib::cursor_link
