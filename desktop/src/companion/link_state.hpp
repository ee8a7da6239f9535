#pragma once
// The one shared state of the companion link: who the linked phone is, what it told us, the calibration session,
// the last handshake, the pairing codes and the socket. The receiving thread, the commands and the session log all
// work on it; `inner` is held only for short work (never across a receive, a wait or file access).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <stop_token>
#include <thread>
#include <vector>

#include "companion/peer_address.hpp"
#include "companion/sender_limits.hpp"
#include "companion/trust_store.hpp"
#include "companion/udp_socket.hpp"
#include "tovix/base/clock.hpp"
#include "tovix/base/json_record.hpp"

namespace tovix_lib::cursor_link {

inline constexpr std::uint32_t kProtocolVersion = 1;
inline constexpr std::string_view kBundledAppVersion = "0.1.0";
inline constexpr std::chrono::seconds kPeerSilenceLimit{6};
inline constexpr std::chrono::seconds kPairingLifetime{900};
// How long a refused handshake still shows as "incompatible".
inline constexpr std::chrono::seconds kRefusalShownFor{900};
inline constexpr std::string_view kStatusEvent = "tovix://cursor-link";
inline constexpr std::string_view kCalEvent = "tovix://cursor-link-cal";

// How many addresses a phone moved away from are remembered.
inline constexpr std::size_t kLeftAddressesKept = 8;

struct CursorPeer {
  std::string name;
  tovix::Clock::time_point last_seen;
  PeerAddress addr;
  // The secret the phone was linked with (none when a keep-alive linked it): a handshake showing it from another
  // address is this phone moving; any other handshake from there is another phone.
  std::string secret;
  // The addresses this phone moved away from, newest last. UDP delays and repeats datagrams: one from such an
  // address was sent before the move, and never takes the phone back there.
  std::vector<PeerAddress> left;
};

// The phone's description, as DEV carries it.
struct DeviceFingerprint {
  std::string manufacturer;
  std::string brand;
  std::string device;
  std::string model;
  std::uint32_t nat_w = 0;
  std::uint32_t nat_h = 0;
  double density = 0;
  std::uint32_t api = 0;

  bool operator==(const DeviceFingerprint&) const = default;

  static auto json_record() {
    using tovix::json::field;
    using D = DeviceFingerprint;
    return tovix::json::record("DeviceFingerprint", field("manufacturer", &D::manufacturer), field("brand", &D::brand),
                               field("device", &D::device), field("model", &D::model), field("natW", &D::nat_w),
                               field("natH", &D::nat_h), field("density", &D::density), field("api", &D::api))
        .accept_array();
  }
};

struct CalSession {
  std::string sid;
  std::set<std::uint32_t> acked;
  std::set<std::uint32_t> seen;
  std::uint32_t next_seq = 0;
};

struct Negotiation {
  std::string app_version;
  tovix::Clock::time_point at;
  std::string verdict;  // "compatible", "appOutdated" or "desktopOutdated"
  std::uint32_t protocol = 0;
};

struct PhoneRotation {
  std::uint16_t surface_rotation = 0;
  std::uint32_t w_px = 0;
  std::uint32_t h_px = 0;

  static auto json_record() {
    using tovix::json::field;
    return tovix::json::record("PhoneRotation", field("surfaceRotation", &PhoneRotation::surface_rotation),
                               field("wPx", &PhoneRotation::w_px), field("hPx", &PhoneRotation::h_px));
  }
};

struct CursorLinkInner {
  std::optional<CursorPeer> peer;
  // The peer the silence rule dropped last: a keep-alive with a code from its address is that phone coming back,
  // as it was (its name among it).
  std::optional<CursorPeer> dropped;
  std::optional<DeviceFingerprint> device;
  std::optional<CalSession> cal;
  std::optional<Negotiation> negotiation;
  std::optional<PhoneRotation> rotation;
  std::map<std::string, tovix::Clock::time_point> pairing_codes;  // tokens and manual codes, with their expiry
  SenderLimits senders;  // what strangers may cost: wrong codes, answers (sender_limits.hpp)
  std::shared_ptr<UdpSocket> socket;
  std::optional<std::uint16_t> local_port;
  std::optional<std::uint16_t> upload_port;
  std::uint16_t cursor_seq = 0;
  std::uint16_t last_x = 0;
  std::uint16_t last_y = 0;
};

// The payload of "tovix://cursor-link" and the result of cursor_link_status.
struct CursorLinkStatus {
  std::string phase;  // "connected", "incompatible" or "offline"
  std::optional<std::string> name;
  std::optional<std::string> negotiation;
  std::optional<std::string> app_version;
  std::optional<std::uint32_t> app_protocol;

  bool operator==(const CursorLinkStatus&) const = default;
  // Members in order, those without a value left out.
  std::string to_json() const;

  static auto json_record() {
    using tovix::json::field;
    using S = CursorLinkStatus;
    return tovix::json::record("CursorLinkStatus", field("phase", &S::phase), field("name", &S::name).omit_if_none(),
                               field("negotiation", &S::negotiation).omit_if_none(),
                               field("appVersion", &S::app_version).omit_if_none(),
                               field("appProtocol", &S::app_protocol).omit_if_none());
  }
};

class SessionLog;

// A word that a notifier bumps and every waiter sees change: the calibration sender waits on it for an
// acknowledgement and re-checks `inner` itself. The wait runs on the link's clock, so a test's clock times it.
class WakeWord {
 public:
  std::uint32_t current() const { return word_.load(); }
  void wake_all();
  // True when the word differs from `seen` before `deadline` on `clock`.
  bool wait_changed(std::uint32_t seen, const tovix::Clock& clock, tovix::Clock::time_point deadline);

 private:
  std::atomic<std::uint32_t> word_{0};
  std::mutex waiters_lock_;  // guards waiters_, and the bump against a waiter's check, so that no wake is lost
  std::vector<std::stop_source*> waiters_;
};

// What the link needs of the application: its events, the trust store, its version and its clock.
struct LinkServices {
  std::function<void(std::string_view event, std::string payload_json)> emit;
  TrustStorePlace trust_store;
  std::string desktop_version;
  std::shared_ptr<const tovix::Clock> clock;
  // The roaming data folder, for the calibration logs; none when unknown.
  std::optional<std::filesystem::path> app_data_dir;
  // What one stranger's address may cost the link; tests shorten it.
  SenderLimitsConfig sender_limits;
};

class CursorLinkState {
 public:
  explicit CursorLinkState(LinkServices services) : services(std::move(services)) {
    inner.senders = SenderLimits(this->services.sender_limits);
  }
  ~CursorLinkState();
  CursorLinkState(const CursorLinkState&) = delete;
  CursorLinkState& operator=(const CursorLinkState&) = delete;

  const LinkServices services;
  // Held by a handshake's judgement and by an unpair, whole, so that each sees the trust store and the link the
  // other left; taken before inner_lock, never while it is held.
  std::mutex trust_lock;
  std::mutex inner_lock;  // guards inner
  CursorLinkInner inner;
  std::mutex session_log_lock;  // guards session_log
  std::shared_ptr<SessionLog> session_log;
  std::mutex last_log_path_lock;  // guards last_log_path
  std::optional<std::filesystem::path> last_log_path;
  WakeWord ack_wake;

  tovix::Clock::time_point now() const { return services.clock->now(); }
  void emit(std::string_view event, std::string payload_json) const;
  void emit_status(const CursorLinkStatus& status) const { emit(kStatusEvent, status.to_json()); }

  // The receiving thread "tovix-cursor-link" and its end request; started and joined by socket_loop.hpp.
  std::thread receiver;
  std::atomic<bool> stopping{false};
};

// With `inner_lock` held by the caller: drops every pairing code whose expiry is not later than now.
void purge_expired_codes(CursorLinkInner& inner, tovix::Clock::time_point now);

// When the sender is the peer, refreshes its last_seen and answers true; otherwise changes nothing.
bool touch_peer(CursorLinkState& state, const PeerAddress& sender);
// Whether the sender is the peer, without refreshing it.
bool is_peer(CursorLinkState& state, const PeerAddress& sender);
// True for the peer; for any other sender, takes one unit of its budget (answers, judged handshakes, log lines) and
// says whether there was one.
bool may_spend_on(CursorLinkState& state, const PeerAddress& sender);

// The status as cursor_link_status derives it from `inner`, at `now`.
CursorLinkStatus derive_status(const CursorLinkInner& inner, tovix::Clock::time_point now);

// The current UTC time with nine fraction digits and "Z"; empty beyond year 9999.
std::string utc_now_rfc3339(const tovix::Clock& clock);

}  // namespace tovix_lib::cursor_link
