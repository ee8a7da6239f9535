// Sequences nobody wrote down, played over loopback UDP on the link's test clock by three phones and the page: the
// phone the user pairs (127.0.0.1), a second phone that scanned the same pairing windows and so holds the same codes
// (127.0.0.2), and a stranger that holds none (127.0.0.3). They send every datagram the phone may send — keep-alives
// with their code, another code or none, pairing and secret handshakes, outdated and unreadable handshakes, device
// descriptions and rotations (good and malformed), calibration news (ready, hits, pen hits, repeats, other kinds,
// another session's), acknowledgements (the right number, the previous one, another session's, from the wrong
// address) and log lines — change port, and replay a keep-alive from the port they left; the page opens and
// withdraws pairing windows, unpairs, moves and hides the pointer, and runs calibrations; time passes, also to the
// exact edge of the peer's silence limit and of the refusal's and the codes' lifetimes.
//
// The model follows a phone that shows the secret it was linked with from a new port, never back to a port it left;
// keeps a calibration run from being taken by another phone's handshake; and gives a phone the silence dropped its
// name back when it keeps alive again from where it was.
//
// After every step the link is held against a model written from the link's rules, apart from its code: every
// datagram each phone receives (answers, pointer packets, each try of a calibration command), every event the page
// gets, the status, trusted phone, device and rotation commands, the trust file and the calibration logs.

// Thread suites (the tsan preset runs them): LinkSequence

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>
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
using json = nlohmann::ordered_json;  // what the link writes, in its order
using plain = nlohmann::json;         // a command's answer
using TimePoint = tovix::Clock::time_point;

constexpr std::size_t kSequences = 14;
constexpr std::size_t kStepsPerSequence = 70;
// The link's rules, as numbers.
constexpr auto kSilenceLimit = 6s;  // a peer heard exactly this long ago is kept
constexpr auto kCodeLifetime = 900s;
constexpr auto kRefusalShown = 900s;
constexpr int kTries = 5;
constexpr auto kTryLength = 200ms;
constexpr std::uint16_t kUploadPort = 8421;
constexpr std::string_view kDesktopVersion = "9.8.7";

// A phone (or the stranger) as the sequence plays it: what it holds, and where it is.
struct Actor {
  std::string ip;
  std::string model;
  std::string key;
  std::string version;
  std::unique_ptr<CompanionPhone> app;
  std::string code;    // the pairing code it scanned last (the stranger's is a guess)
  std::string secret;  // the secret it was given (the stranger's is made up)
  std::optional<std::uint16_t> left_port;
  std::uint32_t cal_seq = 0;  // its own numbering of calibration news
  std::string addr() const { return ip + ":" + std::to_string(app->port()); }
};

struct Trusted {
  std::string device_key, secret, name, app_version, last_connected_at;
};

// What the link must hold, by its rules.
struct Model {
  std::map<std::string, TimePoint> codes;  // open pairing codes and their expiry
  std::optional<Trusted> trusted;
  struct Peer {
    std::string addr;
    std::string name;
    TimePoint last_seen;
    std::string secret;             // what it was linked with; empty when a keep-alive linked it
    std::vector<std::string> left;  // the addresses it moved away from, newest last
  };
  std::optional<Peer> peer;
  std::optional<Peer> dropped;  // the peer the silence dropped last
  std::optional<json> device;
  std::optional<std::array<std::uint32_t, 3>> rotation;
  struct Cal {
    std::string sid;
    std::set<std::uint32_t> acked, seen;
    std::uint32_t next_seq = 0;
  };
  std::optional<Cal> cal;
  struct Negotiation {
    std::string app_version;
    TimePoint at;
    std::string verdict;
    std::uint32_t protocol = 0;
  };
  std::optional<Negotiation> negotiation;
  std::uint16_t cursor_seq = 0, last_x = 0, last_y = 0;
  std::optional<std::string> open_log;                   // the file name of the open calibration log
  std::map<std::string, std::vector<std::string>> logs;  // each log's lines, "[tag] text" without the time
};

std::string utc_text(tovix::Clock::wall_time at) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(at);
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:09}Z", seconds, (at - seconds).count());
}

std::string hex_secret_shape(const std::string& s) {
  return s.size() == 32 && s.find_first_not_of("0123456789abcdef") == std::string::npos ? "ok" : "bad: " + s;
}

class LinkSequence {
 public:
  explicit LinkSequence(std::uint32_t seed) : random_(seed) {
    actors_.push_back(actor("127.0.0.1", "Pixel 8", "pixel-8-a", "0.1.0"));
    actors_.push_back(actor("127.0.0.2", "Galaxy S24", "galaxy-s24-b", "0.2.0"));
    actors_.push_back(actor("127.0.0.3", "Moto G", "moto-g-c", "0.1.0"));
    actors_[kStranger].code = "ZZZZZZ";
    actors_[kStranger].secret = std::string(32, 'e');
  }

  // Runs one sequence; empty when every rule held, else what broke and the steps that led there.
  std::string run() {
    for (std::size_t step = 0; step < kStepsPerSequence && broken_.empty(); ++step) {
      // A peer near its silence limit is dropped at a moment of the loop's own choosing, so time is let pass on
      // purpose first: to the exact limit, just past it, or well past it.
      if (model_.peer && now() - model_.peer->last_seen > 4s)
        time_passes(true);
      else
        one_step();
      check();
    }
    if (broken_.empty()) return {};
    return broken_ + "\nsteps:\n" + log_.str();
  }

 private:
  static constexpr int kPhone = 0, kHolder = 1, kStranger = 2;

  Actor actor(std::string ip, std::string model, std::string key, std::string version) {
    Actor a{ip, std::move(model), std::move(key), std::move(version), nullptr, {}, {}, {}, 0};
    a.app = link_.phone(CompanionAppOptions{.auto_acknowledge = false, .address = std::move(ip)});
    return a;
  }
  TimePoint now() const { return clock_->now(); }
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  bool chance(int percent) { return pick(100) < percent; }
  void note(const std::string& what) { log_ << "  " << what << "\n"; }
  void fail(const std::string& what) {
    if (broken_.empty()) broken_ = what;
  }

  // --- the wire -------------------------------------------------------------------------------------------------

  // A round trip of the witness (another host presenting a secret nobody trusts, answered "revoked" with no
  // change): every datagram sent before it has been handled.
  // Through an actor, its answer also comes after whatever the link sent it before.
  void settle(Actor* via = nullptr) {
    const std::string hello = R"({"appVersion":"0.1.0","protocol":1,"secret":")" + std::string(32, 'd') + R"("})";
    const auto answer = (via ? via->app : witness_)->ask("HELLO - " + hello, 10s);
    if (answer != hi("revoked", std::nullopt))
      fail((via ? via->ip : std::string("the witness")) + " got " + answer.value_or("<nothing>") +
           " before the answer to its round trip");
  }
  // The actor at `addr` gets `bytes` next; a datagram to an address nobody listens at is lost.
  void arrives(const std::string& addr, const std::string& bytes, const std::string& what) {
    for (auto& a : actors_)
      if (a.addr() == addr) {
        const auto got = a.app->next(10s);
        if (got != bytes) fail(what + ": " + a.ip + " got " + got.value_or("<nothing>") + ", not " + bytes);
        return;
      }
  }
  bool live(const std::string& addr) const {
    for (const auto& a : actors_)
      if (a.addr() == addr) return true;
    return false;
  }
  std::string hi(const std::string& verdict, const std::optional<std::string>& secret) const {
    json reply{{"bundledAppVersion", "0.1.0"}, {"desktopVersion", kDesktopVersion}, {"protocol", 1}};
    if (secret) {
      reply["secret"] = *secret;
      reply["uploadPort"] = kUploadPort;
    }
    reply["verdict"] = verdict;
    return "HI " + reply.dump();
  }
  void expect_event(std::string_view name, const json& payload) { expected_events_.emplace_back(name, payload); }
  void expect_status(const std::string& phase, const std::optional<std::string>& name = std::nullopt,
                     const std::optional<std::string>& negotiation = std::nullopt,
                     const std::optional<std::string>& version = std::nullopt,
                     std::optional<std::uint32_t> protocol = std::nullopt) {
    json status{{"phase", phase}};
    if (name) status["name"] = *name;
    if (negotiation) status["negotiation"] = *negotiation;
    if (version && !version->empty()) status["appVersion"] = *version;
    if (protocol) status["appProtocol"] = *protocol;
    expect_event(kStatusEvent, status);
  }
  void log_line(const std::string& tag, const std::string& text) {
    if (model_.open_log) model_.logs[*model_.open_log].push_back(fmt::format("[{:>3}] {}", tag, text));
  }
  void close_log() {
    if (!model_.open_log) return;
    log_line("PC", "=== session end ===");
    model_.open_log.reset();
  }

  // --- the model's rules for what a phone sends -----------------------------------------------------------------

  bool code_open(const std::string& code) {
    std::erase_if(model_.codes, [&](const auto& entry) { return entry.second <= now(); });
    return model_.codes.contains(code);
  }
  bool from_peer(const std::string& addr) const { return model_.peer && model_.peer->addr == addr; }
  // From an address the peer moved away from: a late datagram, which moves nothing.
  bool from_left(const std::string& addr) const {
    return model_.peer && std::ranges::find(model_.peer->left, addr) != model_.peer->left.end();
  }
  // A handshake that would take a running calibration from the peer at another address for another phone.
  bool takes_a_run(const std::string& addr, const std::string& secret) const {
    return model_.cal && model_.peer && model_.peer->addr != addr &&
           (model_.peer->secret.empty() || model_.peer->secret != secret);
  }
  bool touch(const std::string& addr) {
    if (!from_peer(addr)) return false;
    model_.peer->last_seen = now();
    return true;
  }

  // The keep-alive's rule; true when it is answered "OK".
  bool ping(const std::string& code, const std::string& addr) {
    bool accepted = false;
    if (code_open(code)) {
      accepted = true;
      if (!model_.peer) {
        // From where the phone the silence dropped was, that phone comes back as it was.
        const bool back = model_.dropped && model_.dropped->addr == addr;
        model_.peer = back ? *model_.dropped : Model::Peer{addr, "Phone", now(), "", {}};
        model_.peer->last_seen = now();
        model_.dropped.reset();
        model_.device.reset();
        model_.rotation.reset();
      } else {
        touch(addr);  // a code from another address changes nothing
      }
    } else {
      accepted = touch(addr);
    }
    return accepted;
  }

  void accept(const Actor& a, const std::string& name, const std::string& secret) {
    model_.negotiation = Model::Negotiation{a.version, now(), "compatible", 1};
    std::vector<std::string> left;
    if (model_.peer && !model_.peer->secret.empty() && model_.peer->secret == secret) {
      left = model_.peer->left;
      if (model_.peer->addr != a.addr()) left.push_back(model_.peer->addr);
      if (left.size() > kLeftAddressesKept) left.erase(left.begin());
    }
    model_.peer = Model::Peer{a.addr(), name, now(), secret, std::move(left)};
    model_.dropped.reset();
    model_.device.reset();
    model_.rotation.reset();
    expect_status("connected", name, "compatible", a.version, 1);
  }
  void remember(const Actor& a, const std::string& key, const std::string& secret, const std::string& name) {
    model_.trusted = Trusted{key, secret, name, a.version, utc_text(clock_->wall_now())};
  }

  // A compatible handshake: with the phone's secret, or pairing with `code`.
  void hello(Actor& a, const std::string& code, bool with_secret) {
    const std::string name = a.model.empty() ? "Phone" : a.model;
    const std::string secret = with_secret ? a.secret : "";
    a.app->send("HELLO " + code + " " + handshake(a, secret, 1));
    if (from_left(a.addr())) return settle(&a);  // no answer
    if (with_secret) {
      if (model_.trusted && model_.trusted->secret == secret) {
        if (takes_a_run(a.addr(), secret)) return settle(&a);  // no answer until the run is over
        remember(a, model_.trusted->device_key, secret, name);
        arrives(a.addr(), hi("compatible", secret), "a recognised phone");
        accept(a, name, secret);
      } else {
        arrives(a.addr(), hi("revoked", std::nullopt), "a secret nobody trusts");
      }
      return;
    }
    if (!code_open(code)) return settle(&a);  // no answer
    const bool same_phone = model_.trusted && !a.key.empty() && a.key == model_.trusted->device_key;
    if (takes_a_run(a.addr(), same_phone ? model_.trusted->secret : "")) return settle(&a);
    std::string given;
    if (same_phone) {
      given = model_.trusted->secret;
      arrives(a.addr(), hi("compatible", given), "the same phone pairing again");
    } else {
      const auto answer = a.app->next(10s);
      const auto reply = json::parse(answer.value_or("HI ?").substr(3), nullptr, false);
      given = reply.is_object() && reply.contains("secret") && reply["secret"].is_string() ? reply["secret"] : "";
      if (answer != hi("compatible", given)) fail("a pairing was answered " + answer.value_or("<nothing>"));
      if (hex_secret_shape(given) != "ok") fail("the new secret is " + hex_secret_shape(given));
      if (model_.trusted && given == model_.trusted->secret) fail("a new phone got the trusted phone's secret");
    }
    a.secret = given;
    remember(a, a.key, given, name);
    accept(a, name, given);
  }

  // An outdated app (protocol 0 or 2, or a rest that is no handshake): refused, and its code used up.
  void outdated(Actor& a) {
    const int how = pick(3);
    const std::uint32_t protocol = how == 0 ? 0 : how == 1 ? 2 : 0;
    const std::string version = how == 2 ? "1.2.3" : a.version;
    const std::string verdict = protocol == 0 ? "appOutdated" : "desktopOutdated";
    a.app->send("HELLO " + a.code + " " + (how == 2 ? version : handshake(a, "", protocol)));
    if (from_left(a.addr())) return settle(&a);  // no answer
    code_open(a.code);
    model_.negotiation = Model::Negotiation{version, now(), verdict, protocol};
    model_.codes.erase(a.code);
    if (from_peer(a.addr())) model_.peer.reset();  // what it told and its calibration stay
    arrives(a.addr(), hi(verdict, std::nullopt), "an outdated app");
    expect_status("incompatible", std::nullopt, verdict, version, protocol);
  }

  std::string handshake(const Actor& a, const std::string& secret, std::uint32_t protocol) const {
    return json{{"appVersion", a.version}, {"protocol", protocol}, {"model", a.model},
                {"platform", "android"},   {"deviceKey", a.key},   {"secret", secret}}
        .dump();
  }

  void dev(Actor& a) {
    const bool whole = chance(80);
    json fingerprint{{"manufacturer", "Maker"}, {"brand", a.key}, {"device", "dev"},  {"model", a.model},
                     {"natW", 1080 + pick(3)},  {"natH", 2400},   {"density", 2.625}, {"api", 34}};
    if (!whole) fingerprint.erase("api");
    note(std::string("it describes itself") + (whole ? "" : " without its API level"));
    a.app->send("DEV - " + fingerprint.dump());
    settle(&a);
    if (!whole || !touch(a.addr())) return;
    model_.device = fingerprint;
    expect_event(kCalEvent, json{{"kind", "device"}, {"fingerprint", fingerprint}});
  }

  void rot(Actor& a) {
    const bool whole = chance(80);
    const auto r = static_cast<std::uint32_t>(pick(4)), w = static_cast<std::uint32_t>(1080 + pick(3));
    const std::uint32_t h = 2400;
    note("it reports rotation " + std::to_string(r) + (whole ? "" : " with a number missing"));
    a.app->send("ROT - " + std::to_string(r) + " " + std::to_string(w) + (whole ? " " + std::to_string(h) : ""));
    settle(&a);
    if (!touch(a.addr()) || !whole) return;  // its own malformed report still keeps the peer alive
    log_line("PC", fmt::format("rx ROT from {}: rot={} size={}x{}", a.addr(), r, w, h));
    model_.rotation = std::array{r, w, h};
    expect_event(kCalEvent, json{{"kind", "rot"}, {"surfaceRotation", r}, {"wPx", w}, {"hPx", h}});
  }

  void app_log(Actor& a) {
    const bool empty = chance(25);
    const std::string text = "tap at " + std::to_string(pick(1000));
    note(empty ? "it sends an empty log line" : "it logs " + text);
    a.app->send(empty ? "LOG -" : "LOG - " + text);
    settle(&a);
    if (touch(a.addr()) && !empty) log_line("APP", text);
  }

  // Calibration news from the phone: the session's or another's, fresh or repeated, of every kind.
  void cal_news(Actor& a) {
    const std::string sid = model_.cal && chance(85) ? model_.cal->sid : std::string(32, 'a');
    std::uint32_t seq = a.cal_seq;
    if (a.cal_seq > 0 && chance(25))
      seq = a.cal_seq - 1;  // a resend
    else
      ++a.cal_seq;
    std::string kind, args;
    json event;
    switch (pick(6)) {
      case 0:
        kind = "READY", args = "1080 2400 1 1000 2200";
        event = {{"kind", "ready"}, {"sessionId", sid}, {"wPx", 1080}, {"hPx", 2400},
                 {"rotation", 1},   {"capW", 1000},     {"capH", 2200}};
        break;
      case 1:
        kind = "READY", args = "1080 2400 1 1000";  // a number short: acknowledged, no event
        break;
      case 2:
        kind = "HIT", args = "s" + std::to_string(seq) + " 2 12.5 70.25";
        event = {{"kind", "hit"}, {"sessionId", sid}, {"sampleId", "s" + std::to_string(seq)},
                 {"repeat", 2},   {"fx", 12.5},       {"fy", 70.25}};
        break;
      case 3:
        kind = "PEN_HIT", args = "p 0 1e1 3";
        event = {{"kind", "penHit"}, {"sessionId", sid}, {"sampleId", "p"}, {"repeat", 0}, {"fx", 10.0}, {"fy", 3.0}};
        break;
      case 4:
        kind = "NOTE", args = "";
        break;
      default:
        kind = "HIT", args = "s x 1 2";  // unreadable: acknowledged, no event
        break;
    }
    note("it sends CAL " + kind + " seq " + std::to_string(seq) +
         (sid == std::string(32, 'a') ? " of another run" : ""));
    a.app->send("CAL " + sid + " " + std::to_string(seq) + " " + kind + (args.empty() ? "" : " " + args));
    if (!touch(a.addr()) || !model_.cal || model_.cal->sid != sid) return settle(&a);
    const bool fresh = model_.cal->seen.insert(seq).second;
    arrives(a.addr(), "ACK " + sid + " " + std::to_string(seq), "calibration news");
    settle(&a);
    log_line("PC", fmt::format("rx CAL {} seq={} sid={} fresh={} args='{}'", kind, seq, sid, fresh, args));
    if (fresh && !event.is_null()) expect_event(kCalEvent, event);
  }

  // An acknowledgement nobody waits for: recorded for its session, else the mismatch is logged.
  void stray_ack(Actor& a) {
    if (!model_.cal) return;
    const bool ours = chance(50);
    const std::uint32_t seq = model_.cal->next_seq + (chance(50) ? 0 : 1);
    const std::string sid = ours ? model_.cal->sid : std::string(32, 'b');
    note("it acknowledges " + std::to_string(seq) + (ours ? " ahead" : " of another run"));
    a.app->send("ACK " + sid + " " + std::to_string(seq));
    settle(&a);
    receive_ack(a.addr(), sid, seq);
  }
  // The rule for an acknowledgement that parses; true when it woke the waiting sender.
  bool receive_ack(const std::string& addr, const std::string& sid, std::uint32_t seq) {
    if (!touch(addr)) return false;
    if (model_.cal) {
      if (model_.cal->sid == sid)
        model_.cal->acked.insert(seq);
      else
        log_line("PC", fmt::format("rx ACK seq={} sid mismatch (got {}, active {})", seq, sid, model_.cal->sid));
    }
    return true;
  }

  // --- steps -----------------------------------------------------------------------------------------------------

  void one_step() {
    Actor& phone = actors_[chance(70) ? kPhone : kHolder];
    Actor& stranger = actors_[kStranger];
    // Leaning toward what the state makes interesting: a phone to link, a run to begin, a run to feed.
    if (!model_.peer && chance(40))
      return chance(50) ? pair(phone) : chance(50) ? show_secret(phone) : keep_alive(phone);
    if (model_.peer && !model_.cal && chance(25)) return begin();
    if (model_.cal && model_.peer && chance(35)) return chance(60) ? probe() : cal_news(actor_at_peer(phone));
    const int roll = pick(100);
    if (roll < 5) return open_window();
    if (roll < 7) return stop_window();
    if (roll < 13) return pair(phone);
    if (roll < 18) return show_secret(phone);
    if (roll < 30) return keep_alive(phone);
    if (roll < 32) return move(phone);
    if (roll < 35) return stale(phone);
    if (roll < 37) return outdated_step(phone);
    if (roll < 40) return dev(phone);
    if (roll < 43) return rot(phone);
    if (roll < 45) return app_log(phone);
    if (roll < 50) return cal_news(phone);
    if (roll < 52) return stray_ack(phone);
    if (roll < 57) return strange(stranger);
    if (roll < 59) return unpair();
    if (roll < 64) return pointer();
    if (roll < 66) return hide();
    if (roll < 71) return begin();
    if (roll < 82) return probe();
    if (roll < 85) return set_rotation();
    if (roll < 88) return end_run();
    if (roll < 90) return abort_run();
    if (roll < 92) return page_log();
    if (roll < 96) return heard_at_the_limit();
    return time_passes(false);
  }

  // The phone at the peer's address, or else `fallback`.
  Actor& actor_at_peer(Actor& fallback) {
    for (auto& a : actors_)
      if (from_peer(a.addr())) return a;
    return fallback;
  }

  void open_window() {
    const auto pairing = page_.call("cursor_link_start");
    if (!pairing.is_object() || !pairing.contains("token")) return fail("start answered " + pairing.dump());
    const std::string token = pairing["token"], manual = pairing["manualCode"];
    note("a pairing window opens; both phones scan it");
    model_.codes[token] = now() + kCodeLifetime;
    model_.codes[manual] = now() + kCodeLifetime;
    actors_[kPhone].code = chance(60) ? token : manual;
    actors_[kHolder].code = chance(70) ? actors_[kPhone].code : (chance(50) ? token : manual);
    windows_.push_back(token);
  }

  void stop_window() {
    if (windows_.empty()) return open_window();
    const std::string token = windows_[pick(int(windows_.size()))];
    note("the page withdraws a pairing token");
    if (page_.call("cursor_link_stop", json{{"token", token}}.dump()) != nullptr) fail("stop failed");
    model_.codes.erase(token);
  }

  void pair(Actor& a) {
    if (a.code.empty()) return open_window();
    note(a.ip + " pairs with its code");
    hello(a, a.code, false);
  }

  void show_secret(Actor& a) {
    if (a.secret.empty()) return pair(a);
    const bool with_code = chance(30) && !a.code.empty();
    note(a.ip + " shows its secret" + (with_code ? " and its code" : ""));
    hello(a, with_code ? a.code : "-", true);
  }

  void keep_alive(Actor& a) {
    const int how = pick(10);
    const std::string code = how < 7 ? a.code : how < 9 ? "" : "QQQQQQ";
    note(a.ip + " keeps alive" + (how < 7 ? " with its code" : how < 9 ? "" : " with a wrong code"));
    a.app->send(code.empty() ? "PING" : "PING " + code);
    if (ping(code, a.addr())) arrives(a.addr(), "OK", "a keep-alive");
    settle(&a);
  }

  void move(Actor& a) {
    note(a.ip + "'s port changes");
    a.left_port = a.app->port();
    a.app->move_to_new_port();
  }

  // A late copy of a keep-alive, from the port the phone left.
  void stale(Actor& a) {
    if (!a.left_port || a.code.empty()) return move(a);
    std::unique_ptr<CompanionPhone> ghost;
    try {
      ghost = link_.phone(CompanionAppOptions{.auto_acknowledge = false, .address = a.ip, .port = *a.left_port});
    } catch (const std::exception&) {
      return;  // another socket took the port meanwhile
    }
    const std::string addr = a.ip + ":" + std::to_string(*a.left_port);
    note("a late keep-alive of " + a.ip + " comes from the port it left");
    ghost->send("PING " + a.code);
    settle();
    const bool accepted = ping(a.code, addr);
    const auto got = ghost->next(accepted ? 10s : 0ms);
    if (got != (accepted ? std::optional<std::string>("OK") : std::nullopt))
      fail("the late keep-alive was answered " + got.value_or("<nothing>"));
  }

  void outdated_step(Actor& a) {
    // Judged from the peer's address or with an open code (the link stays silent to an outdated stranger).
    if (!from_peer(a.addr()) && !code_open(a.code)) return keep_alive(a);
    note(a.ip + " runs an outdated app");
    outdated(a);
  }

  // The stranger: a guessed code, a made-up secret, and the messages only the peer may send. Nothing changes and
  // nothing is answered but the secret's "revoked".
  void strange(Actor& s) {
    const int how = pick(8);
    note("the stranger sends its kind " + std::to_string(how));
    const std::string sid = model_.cal ? model_.cal->sid : std::string(32, 'c');
    switch (how) {
      case 0:
        s.app->send("PING " + s.code);
        break;
      case 1:
        s.app->send("PING");
        break;
      case 2:
        s.app->send("HELLO " + s.code + " " + handshake(s, "", 1));
        break;
      case 3:
        return hello(s, "-", true);
      case 4:
        s.app->send("DEV - " + json{{"manufacturer", "M"},
                                    {"brand", "b"},
                                    {"device", "d"},
                                    {"model", "m"},
                                    {"natW", 1},
                                    {"natH", 2},
                                    {"density", 1.0},
                                    {"api", 30}}
                                   .dump());
        break;
      case 5:
        s.app->send("ROT - 2 2400 1080");
        break;
      case 6:
        s.app->send("CAL " + sid + " 0 READY 1 2 3 4 5");
        break;
      default:
        s.app->send(chance(50) ? "LOG - not the peer" : "ACK " + sid + " 0");
        break;
    }
    settle(&s);
  }

  void unpair() {
    note("the user unpairs");
    if (page_.call("cursor_link_unpair") != nullptr) fail("unpair failed");
    model_.trusted.reset();
    wrote_trust_ = true;
    model_.peer.reset();
    model_.dropped.reset();
    model_.device.reset();
    model_.cal.reset();
    model_.negotiation.reset();
    model_.rotation.reset();
    model_.codes.clear();  // the phone's keep-alive with its old code must not link it again
    close_log();
    expect_status("offline");
  }

  void pointer() {
    const auto x = static_cast<std::uint16_t>(pick(32768)), y = static_cast<std::uint16_t>(pick(32768));
    const bool tap = chance(30);
    note("the pointer moves to " + std::to_string(x) + "," + std::to_string(y));
    const auto answer = page_.call("cursor_link_send", json{{"x", x}, {"y", y}, {"tapFlash", tap}}.dump());
    if (answer != nullptr) fail("send answered " + answer.dump());
    model_.last_x = x, model_.last_y = y;
    const std::uint16_t seq = model_.cursor_seq++;
    if (model_.peer) arrives(model_.peer->addr, testing::pointer_packet(tap ? 3 : 1, seq, x, y), "a pointer packet");
  }

  void hide() {
    note("the pointer hides");
    if (page_.call("cursor_link_hide") != nullptr) fail("hide failed");
    if (!model_.peer) return;
    for (int i = 0; i < 3; ++i)
      arrives(model_.peer->addr, testing::pointer_packet(0, model_.cursor_seq++, model_.last_x, model_.last_y),
              "a hide packet");
  }

  // The page's calibration command `name`, which sends `word` with `args` and waits for the phone: the peer's phone
  // acknowledges at a try of the sequence's choosing, or never, after decoys that must not satisfy the wait (the
  // previous number, another run's id, the right number from another address, an unreadable one). Each try must
  // reach the phone where the link has its peer, exactly once, and the command must end only when its own number
  // is acknowledged or after the fifth try's time.
  plain run_command(const std::string& name, const std::string& call_args, const std::string& word,
                    const std::string& args) {
    if (!model_.peer) return expect_now(name, call_args, "no_peer");
    if (!model_.cal) return expect_now(name, call_args, "cal_not_active");
    std::size_t waits = clock_->waits().size();  // counted before the command starts its first wait
    auto answer = std::async(std::launch::async, [&] { return page_.call(name, call_args); });
    const std::uint32_t seq = model_.cal->next_seq++;
    if (name == "cursor_link_cal_begin") {  // the new run's id is the link's to choose
      if (!tovix::eventually([&] {
            return link_.inner([&](const CursorLinkInner& inner) { return inner.cal && inner.cal->sid != old_sid_; });
          }))
        fail("begin recorded no run");
      model_.cal->sid = link_.inner([](const CursorLinkInner& inner) { return inner.cal ? inner.cal->sid : ""; });
    }
    const std::string sid = model_.cal->sid;
    const std::string text = "CAL " + sid + " " + std::to_string(seq) + " " + word + (args.empty() ? "" : " " + args);
    log_line("PC", fmt::format("tx CAL {} seq={} args='{}'", word, seq, args));
    // Until the command waits once more; false (and broken) when it ended instead.
    const auto waiting = [&](const std::string& what) {
      ++waits;
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      while (clock_->waits().size() < waits) {
        if (answer.wait_for(1ms) == std::future_status::ready) {
          fail(name + " ended " + what);
          return false;
        }
        if (std::chrono::steady_clock::now() > deadline) {
          fail(name + " did not wait again " + what);
          return false;
        }
      }
      return true;
    };
    const int ack_try = 1 + pick(kTries + 2);  // past the last try: never
    for (int t = 1; t <= kTries && broken_.empty(); ++t) {
      const std::string to = model_.peer ? model_.peer->addr : "";
      arrives(to, text, name + " try " + std::to_string(t));
      if (model_.cal->acked.contains(seq)) break;  // acknowledged before it was sent
      if (!waiting("before the time of try " + std::to_string(t) + " was over")) break;
      for (int decoys = pick(3); decoys > 0 && broken_.empty(); --decoys) decoy(sid, seq, waiting);
      if (t == ack_try && live(to)) {
        note("the phone acknowledges try " + std::to_string(t));
        for (auto& a : actors_)
          if (a.addr() == to) a.app->send("ACK " + sid + " " + std::to_string(seq));
        receive_ack(to, sid, seq);
        break;
      }
      if (answer.wait_for(0ms) == std::future_status::ready) fail(name + " ended during try " + std::to_string(t));
      clock_->advance(kTryLength);
    }
    if (answer.wait_for(5s) != std::future_status::ready) {
      fail(name + " did not end after " + std::to_string(kTries) + " tries");
      while (answer.wait_for(1ms) != std::future_status::ready) clock_->advance(kTryLength);
    }
    return answer.get();
  }
  plain expect_now(const std::string& name, const std::string& call_args, const std::string& refusal) {
    const plain got = page_.call(name, call_args);
    if (got != testing::rejected(refusal)) fail(name + " answered " + got.dump() + ", not " + refusal);
    return got;
  }
  template <class Waiting>
  void decoy(const std::string& sid, std::uint32_t seq, const Waiting& waiting) {
    // Where the peer is now, not where this try went: a decoy before may have moved it, and "another address" must
    // not be the peer's new one.
    const std::string to = model_.peer ? model_.peer->addr : "";
    Actor* at_peer = nullptr;
    for (auto& a : actors_)
      if (a.addr() == to) at_peer = &a;
    const int how = pick(6);
    if (how >= 4 && at_peer && at_peer != &actors_[kStranger] && model_.trusted &&
        model_.trusted->secret == at_peer->secret) {
      // It moves and shows its secret from there: the next try goes where it is now.
      move(*at_peer);
      return show_secret(*at_peer);
    }
    if ((how == 0 && seq > 0) || how == 1) {
      if (!at_peer) return;
      const std::string s = how == 0 ? sid : std::string(32, 'f');
      const std::uint32_t n = how == 0 ? seq - 1 : seq;
      note(how == 0 ? "the phone acknowledges the previous number" : "the phone acknowledges for another run");
      at_peer->app->send("ACK " + s + " " + std::to_string(n));
      if (receive_ack(to, s, n)) waiting("on an acknowledgement that was not its own");
      return;
    }
    if (how == 2) {
      if (!at_peer) return;
      note("the phone sends an unreadable acknowledgement");
      at_peer->app->send("ACK " + sid + " x" + std::to_string(seq));
      return settle(at_peer);
    }
    if (how >= 4) return;
    Actor& other = actors_[chance(50) ? kStranger : (at_peer == &actors_[kHolder] ? kPhone : kHolder)];
    if (other.addr() == to) return;
    note(other.ip + " acknowledges the right number from its own address");
    other.app->send("ACK " + sid + " " + std::to_string(seq));
    settle(&other);
    receive_ack(other.addr(), sid, seq);
  }
  // A command that waited answers `ok` when its number was acknowledged, else "app_timeout".
  void expect_answer(const std::string& what, const plain& got, const plain& ok, std::uint32_t seq) {
    const bool acked = model_.cal && model_.cal->acked.contains(seq);
    const plain wanted = acked ? ok : testing::rejected("app_timeout");
    if (got != wanted) fail(what + " answered " + got.dump() + ", not " + wanted.dump());
  }

  void begin() {
    note("the page begins a calibration");
    if (!model_.peer) return (void)expect_now("cursor_link_cal_begin", "{}", "no_peer");
    old_sid_ = model_.cal ? model_.cal->sid : "";
    model_.cal = Model::Cal{"", {}, {}, 0};
    const plain got = run_command("cursor_link_cal_begin", "{}", "BEGIN", "");
    const std::string sid = model_.cal->sid;
    expect_answer("begin", got, sid, 0);
    if (!model_.cal->acked.contains(0)) return;
    // Its log: named by the time it opens, a header and the begin line; a log still open closes without its end.
    const auto wall = std::chrono::floor<std::chrono::nanoseconds>(clock_->wall_now());
    const auto seconds = std::chrono::floor<std::chrono::seconds>(wall);
    const auto day = std::chrono::floor<std::chrono::days>(wall);
    const std::chrono::hh_mm_ss time(wall - day);
    std::string fraction = fmt::format("{:09}", time.subseconds().count());
    while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
    model_.open_log = fmt::format("calibration-{:%Y%m%d-%H%M%S}.log", seconds);
    model_.logs[*model_.open_log].push_back(
        fmt::format("[ PC] merged calibration log; session={}; os=windows; utc={:%Y-%m-%d} {}:{:02}:{:02}.{} +00:00:00",
                    sid, seconds, time.hours().count(), time.minutes().count(), time.seconds().count(), fraction));
    log_line("PC", "=== session " + sid + " begin ===");
  }

  std::string percent() {
    static constexpr const char* kChoices[] = {"50", "12.5", "0", "99.75", "100"};
    return kChoices[pick(5)];
  }

  void probe() {
    const bool pen = chance(30);
    const std::string sample = "s" + std::to_string(pick(100)), repeat = std::to_string(pick(3));
    const std::string bx = percent(), by = percent();
    note(std::string("the page sends a ") + (pen ? "pen " : "") + "probe");
    const std::uint32_t seq = model_.cal ? model_.cal->next_seq : 0;
    const bool running = model_.peer && model_.cal;
    const plain got = run_command(
        pen ? "cursor_link_cal_pen_probe" : "cursor_link_cal_probe",
        json{{"sampleId", sample}, {"repeat", std::stoi(repeat)}, {"bxPct", std::stod(bx)}, {"byPct", std::stod(by)}}
            .dump(),
        pen ? "PEN_PROBE" : "PROBE", sample + " " + repeat + " " + bx + " " + by);
    if (running) expect_answer("a probe", got, nullptr, seq);
  }

  void set_rotation() {
    static constexpr const char* kTargets[] = {"portrait", "landscape", "reverseLandscape"};
    const std::string target = kTargets[pick(3)];
    note("the page asks for " + target);
    const std::uint32_t seq = model_.cal ? model_.cal->next_seq : 0;
    const bool running = model_.peer && model_.cal;
    const plain got = run_command("cursor_link_cal_set_rotation", json{{"target", target}}.dump(), "SET_ROTATION",
                                  target);
    if (running) expect_answer("set rotation", got, nullptr, seq);
  }

  void end_run() {
    const std::string result = chance(50) ? "success" : "failed:too_far";
    note("the page ends the calibration: " + result);
    log_line("PC", "END result=" + result);
    const std::uint32_t seq = model_.cal ? model_.cal->next_seq : 0;
    const bool running = model_.peer && model_.cal;
    const plain got = run_command("cursor_link_cal_end", json{{"result", result}}.dump(), "END", result);
    if (running) expect_answer("end", got, nullptr, seq);
    model_.cal.reset();
    close_log();
  }

  void abort_run() {
    note("the page aborts the calibration");
    if (page_.call("cursor_link_cal_abort") != nullptr) fail("abort failed");
    log_line("PC", "abort (cancel / teardown)");
    model_.cal.reset();
    close_log();
  }

  void page_log() {
    const std::string line = "step " + std::to_string(pick(1000));
    note("the page logs " + line);
    if (page_.call("cursor_link_cal_log", json{{"line", line}}.dump()) != nullptr) fail("cal_log failed");
    log_line("FE", line);
  }

  // Every message the peer may send keeps it alive: time passes, the phone at the peer's address sends one, and six
  // seconds after it, exactly, the peer is still there.
  void heard_at_the_limit() {
    if (!model_.peer || !live(model_.peer->addr)) return time_passes(false);
    const auto silent = now() - model_.peer->last_seen;
    clock_->advance(
        std::min<std::chrono::nanoseconds>(std::chrono::milliseconds(500 + pick(2500)), kSilenceLimit - silent));
    note("time passes; then the peer speaks");
    Actor& a = actor_at_peer(actors_[kPhone]);
    switch (pick(7)) {
      case 0:
        dev(a);
        break;
      case 1:
        rot(a);
        break;
      case 2:
        app_log(a);
        break;
      case 3:
        cal_news(a);
        break;
      case 4:
        stray_ack(a);
        break;
      case 5: {
        note(a.ip + " keeps alive without a code");
        a.app->send("PING");
        if (ping("", a.addr())) arrives(a.addr(), "OK", "a keep-alive");
        settle(&a);
        break;
      }
      default:
        show_secret(a);
        break;
    }
    if (!model_.peer) return;
    note("six seconds after the peer was last heard");
    clock_->set(std::max(now(), model_.peer->last_seen + kSilenceLimit));
    settle();
  }

  // Time passes: a little, to the peer's exact silence limit, just past it, well past it, or to the exact end of
  // the refusal's or the codes' lifetime (or just past).
  void time_passes(bool near_limit) {
    const int how = near_limit ? pick(3) : pick(6);
    TimePoint to = now() + std::chrono::milliseconds(100 + pick(3000));
    std::string what = "a little time passes";
    if (model_.peer && how == 0) {
      to = std::max(now(), model_.peer->last_seen + kSilenceLimit);
      what = "the peer's silence reaches exactly six seconds";
    } else if (model_.peer && how == 1) {
      to = std::max(now(), model_.peer->last_seen + kSilenceLimit + 1ms);
      what = "the peer's silence passes six seconds by a millisecond";
    } else if (how == 2) {
      to = now() + 7s;
      what = "seven seconds pass";
    } else if (how == 3 && model_.negotiation) {
      to = std::max(now(), model_.negotiation->at + kRefusalShown + (chance(50) ? 0ms : 1ms));
      what = "time reaches the end of the last handshake's lifetime";
    } else if (how == 4 && !model_.codes.empty()) {
      to = std::max(now(), model_.codes.begin()->second + (chance(50) ? 0ms : 1ms) - (chance(30) ? 1ms : 0ms));
      what = "time reaches a code's expiry";
    }
    note(what);
    clock_->set(to);
    settle();  // the link looks at the peer's silence after every datagram
    if (model_.peer && now() - model_.peer->last_seen > kSilenceLimit) {
      model_.dropped = model_.peer;
      model_.peer.reset();
      model_.cal.reset();
      model_.device.reset();
      model_.rotation.reset();
      log_line("PC", "peer timeout \u2014 calibration aborted");
      close_log();
      expect_status("offline");
      // The loop drops it after answering the round trip, and an earlier "offline" is no sign of this drop.
      if (!link_.events.wait_for_after(events_seen_, testing::status_event(R"({"phase":"offline"})")))
        fail("a peer silent for more than six seconds was not dropped");
    }
  }

  // --- the check ---------------------------------------------------------------------------------------------

  void check() {
    if (!broken_.empty()) return;
    for (auto& a : actors_)
      if (auto extra = a.app->next(0ms)) return fail(a.ip + " got a datagram nobody sent it: " + *extra);
    if (auto extra = witness_->next(0ms)) return fail("the witness got " + *extra);

    const auto peer = link_.peer();
    if (peer.has_value() != model_.peer.has_value())
      return fail(model_.peer ? "no peer, but " + model_.peer->addr + " is" : "a peer is linked: " + peer->addr.text());
    if (peer && (peer->addr.text() != model_.peer->addr || peer->name != model_.peer->name))
      return fail("the peer is " + peer->name + " at " + peer->addr.text() + ", not " + model_.peer->name + " at " +
                  model_.peer->addr);
    const auto sid = link_.inner([](const CursorLinkInner& inner) { return inner.cal ? inner.cal->sid : "-"; });
    if (sid != (model_.cal ? model_.cal->sid : "-")) return fail("the calibration run is " + sid);

    // Events, in order, each with its members in the link's order.
    const auto events = link_.events.events();
    std::vector<std::pair<std::string, json>> got;
    for (std::size_t i = std::min(events_seen_, events.size()); i < events.size(); ++i)
      got.emplace_back(events[i].name, json::parse(events[i].payload, nullptr, false));
    events_seen_ = events.size();
    if (got != expected_events_) {
      std::ostringstream both;
      both << "the page got";
      for (const auto& [name, payload] : got) both << "\n    " << name << " " << payload.dump();
      both << "\n  not";
      for (const auto& [name, payload] : expected_events_) both << "\n    " << name << " " << payload.dump();
      return fail(both.str());
    }
    expected_events_.clear();

    // The page's view, in the link's member order.
    const auto status = ordered_call("cursor_link_status");
    if (status != derived_status()) return fail("the status is " + status.dump() + ", not " + derived_status().dump());
    json trusted = nullptr;
    if (model_.trusted)
      trusted = json{{"deviceKey", model_.trusted->device_key},
                     {"name", model_.trusted->name},
                     {"appVersion", model_.trusted->app_version},
                     {"lastConnectedAt", model_.trusted->last_connected_at}};
    if (const auto t = ordered_call("cursor_link_trusted"); t != trusted)
      return fail("the trusted phone is " + t.dump() + ", not " + trusted.dump());
    if (const auto d = ordered_call("cursor_link_device"); d != (model_.device ? *model_.device : json(nullptr)))
      return fail("the device is " + d.dump());
    json rotation = nullptr;
    if (model_.rotation)
      rotation = json{
          {"surfaceRotation", (*model_.rotation)[0]}, {"wPx", (*model_.rotation)[1]}, {"hPx", (*model_.rotation)[2]}};
    if (const auto r = ordered_call("cursor_link_rotation"); r != rotation)
      return fail("the rotation is " + r.dump() + ", not " + rotation.dump());

    // The trust file: the phone with its secret sealed, or none.
    const auto stored = load_trust_store(link_.trust_store());
    if (stored.has_value() != model_.trusted.has_value() ||
        (stored && (stored->device_key != model_.trusted->device_key || stored->secret != model_.trusted->secret ||
                    stored->name != model_.trusted->name || stored->app_version != model_.trusted->app_version ||
                    stored->last_connected_at != model_.trusted->last_connected_at)))
      return fail("the trust file holds " + (stored ? stored->device_key + " " + stored->name : "no phone"));
    const std::string file = testing::read_file(link_.trust_file());
    if (model_.trusted && file.find(model_.trusted->secret) != std::string::npos)
      return fail("the trust file holds the secret in clear");
    if (!model_.trusted && wrote_trust_ && file.find("\"device\": null") == std::string::npos)
      return fail("the trust file after an unpair is " + file);

    // The calibration logs, line by line without their times.
    for (const auto& [name, lines] : model_.logs) {
      std::ifstream in(link_.dir() / "roaming" / "calibration-logs" / name);
      std::vector<std::string> read;
      for (std::string line; std::getline(in, line);) read.push_back(line.size() > 13 ? line.substr(13) : line);
      if (read != lines) {
        std::ostringstream both;
        both << "the log " << name << " reads";
        for (const auto& l : read) both << "\n    " << l;
        both << "\n  not";
        for (const auto& l : lines) both << "\n    " << l;
        return fail(both.str());
      }
    }
  }

  json ordered_call(std::string_view command) {
    (void)page_.call(command);
    return json::parse(page_.last_reply(), nullptr, false).value("result", json("<no result>"));
  }

  json derived_status() const {
    json status;
    if (model_.peer && now() - model_.peer->last_seen <= kSilenceLimit) {
      status = {{"phase", "connected"}, {"name", model_.peer->name}, {"negotiation", "compatible"}};
      if (model_.negotiation) {
        if (!model_.negotiation->app_version.empty()) status["appVersion"] = model_.negotiation->app_version;
        status["appProtocol"] = model_.negotiation->protocol;
      }
    } else if (model_.negotiation && model_.negotiation->verdict != "compatible" &&
               now() - model_.negotiation->at <= kRefusalShown) {
      status = {{"phase", "incompatible"}, {"negotiation", model_.negotiation->verdict}};
      if (!model_.negotiation->app_version.empty()) status["appVersion"] = model_.negotiation->app_version;
      status["appProtocol"] = model_.negotiation->protocol;
    } else {
      status = {{"phase", "offline"}};
    }
    return status;
  }

  std::mt19937 random_;
  std::shared_ptr<tovix::FakeClock> clock_ = std::make_shared<tovix::FakeClock>();
  // Strangers' budgets are not what this is about: every phone is a stranger while it is not the peer.
  TestLink link_{clock_, kUploadPort,
                 SenderLimitsConfig{.wrong_codes_per_address = 1'000'000,
                                    .wrong_codes_overall = 1'000'000,
                                    .budget_burst = 1e9,
                                    .overall_budget_burst = 1e9}};
  RunningShell running_{[this](Shell& shell) {
    ASSERT_TRUE(shell.manage<CursorLinkState>(link_.shared_state()));
    shell.on_command(invoke_handler);
  }};
  CommandPage page_{running_};
  std::vector<Actor> actors_;
  std::unique_ptr<CompanionPhone> witness_ = link_.phone(CompanionAppOptions{.address = "127.0.0.4"});
  std::vector<std::string> windows_;
  std::string old_sid_;
  bool wrote_trust_ = false;
  Model model_;
  std::vector<std::pair<std::string, json>> expected_events_;
  std::size_t events_seen_ = 0;
  std::string broken_;
  std::ostringstream log_;
};

TEST(LinkSequence, RandomSequencesOfThreePhonesAndThePageKeepTheLinksRules) {
  for (std::uint32_t seed = 1; seed <= kSequences; ++seed) {
    const std::string broken = LinkSequence(seed).run();
    if (broken.empty()) continue;
    ADD_FAILURE() << "seed " << seed << ": " << broken;
    break;
  }
}

}  // namespace
}  // namespace tovix_lib::cursor_link
