// The X11 capture backend on XWayland in a real Wayland session (testing/sway_session.hpp), seen from the
// compositor: a virtual pointer moves like a person's mouse, and the compositor's own cursor is read back, not the
// X server's idea of it. (Moved with XTEST inside the X server, a pointer stays where X's own barriers hold it
// while the real cursor has left the window.)

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tovix/base/testing/eventually.hpp"
#include "tovix/platform/mouse_capture.hpp"
#include "tovix/platform/testing/sway_session.hpp"
// After gtest: Xlib's macros (None, Bool) would break its headers.
#include "tovix/platform/testing/x_window.hpp"

namespace tovix::platform {
namespace {

using testing::SwaySession;
using testing::XTestWindow;
using tovix::eventually;

#ifndef TOVIX_WAYLAND_RIG_CLIENT
#define TOVIX_WAYLAND_RIG_CLIENT ""
#endif

// Raw motion as the capture's worker reads it, on a thread of its own.
class RawReader {
 public:
  explicit RawReader(CaptureBackend& backend) : backend_(backend) {
    thread_ = std::thread([this] {
      auto window = backend_.create_raw_input_window();
      if (!window) return;
      const std::atomic<bool> never{false};
      if (!(*window)->register_mouse(never)) return;
      handle_ = (*window)->handle();
      (*window)->run([this](const RawMouse& record) {
        if (record.last_x == 0 && record.last_y == 0) return;
        std::lock_guard lock(lock_);
        motion_.push_back(record);
      });
    });
  }
  ~RawReader() {
    if (eventually([&] { return handle_.load() != 0; })) (void)backend_.post_close(handle_);
    thread_.join();
  }
  bool up() {
    return eventually([&] { return handle_.load() != 0; });
  }
  std::size_t samples() {
    std::lock_guard lock(lock_);
    return motion_.size();
  }

 private:
  CaptureBackend& backend_;
  std::thread thread_;
  std::atomic<NativeWindow> handle_{0};
  std::mutex lock_;
  std::vector<RawMouse> motion_;
};

class XWaylandCapture : public ::testing::Test {
 protected:
  virtual SwaySession::Constraints constraints() const { return SwaySession::Constraints::enabled; }

  void SetUp() override {
    session_ = std::make_unique<SwaySession>(TOVIX_WAYLAND_RIG_CLIENT, constraints());
    if (session_->skip_reason()) GTEST_SKIP() << *session_->skip_reason();
    ASSERT_TRUE(session_->ready()) << "the Wayland session did not come up";
    auto made = make_x11_capture_backend(*session_->display());
    ASSERT_TRUE(made) << made.error();
    backend_ = std::move(*made);
    // Asked for where sway puts a floating window of its size, the middle of the screen: the place is the same
    // whether or not the compositor's move has reached the X server yet.
    window_ = std::make_unique<XTestWindow>(*session_->display(), 400, 200, 800, 600, "rig_launch-mapping.html");
    ASSERT_TRUE(window_->ok()) << "the X window was not mapped";
    // The compositor places the window; read where, once it has.
    ASSERT_TRUE(eventually([&] {
      const auto p = window_->place();
      area_ = ScreenRect{p.left, p.top, p.right, p.bottom};
      return area_ == ScreenRect{400, 200, 1200, 800} &&
             backend_->client_rect_on_screen(window_->id()).value_or(ScreenRect{}) == area_;
    }));
    // The compositor gives a new window the focus, and holds the pointer only in a focused window (as the capture
    // holds it only while its window has the focus).
    ASSERT_TRUE(eventually([&] { return backend_->foreground_window() == window_->id(); })) << "never focused";
    centre_ = {area_.left + 400, area_.top + 300};
    // Into the window once the compositor shows it (it maps the window a moment after X does): moved there, as a
    // cursor that has not moved since the window appeared under it is not yet the window's.
    ASSERT_TRUE(eventually([&] {
      return session_->jump(centre_.x - 50, centre_.y - 50) && session_->jump(centre_.x, centre_.y) &&
             !session_->cursor_outside_x() && backend_->cursor_pos().value_or(ScreenPoint{}) == centre_;
    })) << "the cursor did not reach the X window";
  }

  // Pushes the mouse `pushes` times 20 px to the right, counting the times the real cursor is then outside X.
  struct Escapes {
    int count = 0;
    std::optional<std::pair<int, int>> last_seen;
  };
  Escapes push_right(int pushes) {
    Escapes escapes;
    for (int i = 0; i < pushes; ++i) {
      EXPECT_TRUE(session_->move(20, 0));
      if (auto seen = session_->cursor_outside_x()) ++escapes.count, escapes.last_seen = seen;
    }
    return escapes;
  }

  std::unique_ptr<SwaySession> session_;
  std::unique_ptr<CaptureBackend> backend_;
  std::unique_ptr<XTestWindow> window_;
  ScreenRect area_;
  ScreenPoint centre_;
};

const ScreenRect kScreen{0, 0, SwaySession::kWidth, SwaySession::kHeight};

// state2's hold: the cursor hidden and the pointer grabbed in the window. The compositor locks the pointer: the
// real cursor stays in the window, and every push past its edge still reaches the raw input. That the compositor
// holds it is seen once the cursor meets the edge, not before.
TEST_F(XWaylandCapture, AHeldClipKeepsTheRealCursorInTheWindowAndTheRawMotionComing) {
  RawReader raw(*backend_);
  ASSERT_TRUE(raw.up());
  ASSERT_TRUE(backend_->clip_cursor(&area_, ClipHold::held));
  EXPECT_EQ(backend_->hold_seen(), HoldSeen::unchecked);
  EXPECT_EQ(backend_->clip_in_force().value(), kScreen) << "no hold is claimed before one is seen";
  EXPECT_TRUE(backend_->clip_holds(area_, ClipHold::held)) << "our grab is what was asked for";
  // XWayland asks the compositor for the hold on a connection of its own: small moves in the middle until the
  // motion comes through the hold.
  ASSERT_TRUE(eventually([&] {
    const std::size_t before = raw.samples();
    // Both moves' samples, so that neither is counted among the pushes below.
    return session_->move(1, 0) && session_->move(-1, 0) &&
           eventually([&] { return raw.samples() >= before + 2; }, std::chrono::milliseconds(200));
  })) << "no motion came through the hold";
  const std::size_t settled = raw.samples();

  constexpr int kPushes = 30;
  const Escapes escapes = push_right(kPushes);
  const int escaped = escapes.count;
  const auto& last_seen = escapes.last_seen;
  EXPECT_TRUE(eventually([&] { return raw.samples() - settled >= std::size_t(kPushes); }));
  std::printf("held clip: pushed %d x 20 px right; raw samples %zu of %d; real cursor outside the window %d times\n",
              kPushes, raw.samples() - settled, kPushes, escaped);
  EXPECT_EQ(escaped, 0) << "the real cursor left the window, last at " << last_seen->first << "," << last_seen->second;
  // Every push reached the raw input (a sample of a settling move may still land among them).
  EXPECT_GE(raw.samples() - settled, std::size_t(kPushes));
  EXPECT_EQ(backend_->hold_seen(), HoldSeen::clip) << "stopped at the edge: the compositor holds it";
  EXPECT_EQ(backend_->clip_in_force().value(), area_);

  // The re-centre of the flush moves the cursor the X server reports, and the pointer stays held.
  ASSERT_TRUE(backend_->warp_cursor(centre_));
  EXPECT_TRUE(eventually([&] { return backend_->cursor_pos().value_or(ScreenPoint{}) == centre_; }));
  ASSERT_TRUE(session_->move(-30, 0));
  EXPECT_FALSE(session_->cursor_outside_x());

  // Let go: the mouse is the user's again and leaves the window when pushed.
  ASSERT_TRUE(backend_->clip_cursor(nullptr, ClipHold::visible));
  EXPECT_EQ(backend_->clip_in_force().value(), kScreen);
  for (int i = 0; i < 60 && !session_->cursor_outside_x(); ++i) ASSERT_TRUE(session_->move(20, 0));
  EXPECT_TRUE(session_->cursor_outside_x()) << "released, the cursor goes where it is pushed";
}

// state1's visible clip: X's barriers hold only XWayland's own pointer, never the compositor's cursor. The clip in
// force is therefore none: what the status and the log say must be so.
TEST_F(XWaylandCapture, AVisibleClipIsNotReportedAsHoldingTheRealCursor) {
  const ScreenRect clip{area_.left + 100, area_.top + 100, area_.right - 100, area_.bottom - 100};
  ASSERT_TRUE(backend_->clip_cursor(&clip, ClipHold::visible));
  EXPECT_EQ(backend_->clip_in_force().value(), kScreen) << "nothing holds the real cursor in the clip";
  ASSERT_TRUE(backend_->clip_cursor(nullptr, ClipHold::visible));
}

// Hands on what a visible clip's grab takes from the window, as the program hands it to the page.
class RecordingRelay final : public HeldPointerRelay {
 public:
  explicit RecordingRelay(NativeWindow window) : window_(window) {}
  bool relays(NativeWindow window) override { return window == window_; }
  void relay(NativeWindow window, const HeldPointerEvent& event) override {
    std::lock_guard lock(lock_);
    if (window == window_) events_.push_back(event);
  }
  std::vector<HeldPointerEvent> events() {
    std::lock_guard lock(lock_);
    return events_;
  }

 private:
  NativeWindow window_;
  std::mutex lock_;
  std::vector<HeldPointerEvent> events_;
};

// state1's visible clip with a relay for the window: the pointer is grabbed in the window, so the compositor holds
// the real cursor there (in the whole window: XWayland confines to a window, not to a rectangle in it), and what
// the grab takes from the window reaches the relay where it happened.
TEST_F(XWaylandCapture, AVisibleClipWithARelayHoldsTheRealCursorInTheWindowAndHandsItsEventsOn) {
  RecordingRelay relay(window_->id());
  backend_->set_held_pointer_relay(&relay);
  const ScreenRect clip{area_.left + 100, area_.top + 100, area_.right - 100, area_.bottom - 100};
  ASSERT_TRUE(backend_->clip_cursor(&clip, ClipHold::visible));
  EXPECT_EQ(backend_->hold_seen(), HoldSeen::unchecked);
  EXPECT_EQ(backend_->clip_in_force().value(), kScreen) << "no hold is claimed before one is seen";
  EXPECT_TRUE(backend_->clip_holds(clip, ClipHold::visible));
  const ScreenRect other{clip.left + 1, clip.top, clip.right, clip.bottom};
  EXPECT_FALSE(backend_->clip_holds(other, ClipHold::visible)) << "another clip than the one asked for";
  EXPECT_FALSE(backend_->pointer_grabbed_elsewhere()) << "our own grab";

  // XWayland asks the compositor for the confinement on a connection of its own: a move in the middle first.
  ASSERT_TRUE(eventually([&] {
    const std::size_t before = relay.events().size();
    return session_->move(1, 0) && session_->move(-1, 0) &&
           eventually([&] { return relay.events().size() >= before + 2; }, std::chrono::milliseconds(200));
  })) << "no motion came to the relay";
  constexpr int kPushes = 30;
  const Escapes escapes = push_right(kPushes);
  const int escaped = escapes.count;
  const auto& last_seen = escapes.last_seen;
  const ScreenPoint at = backend_->cursor_pos().value_or(ScreenPoint{});
  std::printf("visible clip: pushed %d x 20 px right from %d,%d; the cursor at %d,%d in the window [%d,%d,%d,%d]; "
              "outside it %d times\n",
              kPushes, centre_.x, centre_.y, at.x, at.y, area_.left, area_.top, area_.right, area_.bottom, escaped);
  EXPECT_EQ(escaped, 0) << "the real cursor left the window, last at " << last_seen->first << "," << last_seen->second;
  EXPECT_EQ(at.x, area_.right - 1) << "held at the window's right edge";
  EXPECT_EQ(backend_->hold_seen(), HoldSeen::window);
  EXPECT_EQ(backend_->clip_in_force().value(), area_) << "what holds the cursor is the window";

  // A click there reaches the relay where the cursor is, relative to the window, pressed then let go.
  ASSERT_TRUE(session_->move(-200, 0));
  const ScreenPoint click_at = backend_->cursor_pos().value_or(ScreenPoint{});
  ASSERT_TRUE(session_->click());
  ASSERT_TRUE(eventually([&] {
    const auto events = relay.events();
    return events.size() >= 2 && events.back().kind == HeldPointerEvent::Kind::release;
  }));
  const auto events = relay.events();
  const HeldPointerEvent& press = events[events.size() - 2];
  const HeldPointerEvent& release = events.back();
  EXPECT_EQ(press.kind, HeldPointerEvent::Kind::press);
  EXPECT_EQ(press.button, 1);
  EXPECT_EQ(press.buttons, 1U);
  EXPECT_EQ(release.buttons, 0U);
  const ScreenPoint in_window{click_at.x - area_.left, click_at.y - area_.top};
  EXPECT_EQ(press.at, in_window);
  EXPECT_EQ(release.at, in_window);

  // Let go: the cursor leaves the window when pushed.
  ASSERT_TRUE(backend_->clip_cursor(nullptr, ClipHold::visible));
  EXPECT_EQ(backend_->clip_in_force().value(), kScreen);
  for (int i = 0; i < 60 && !session_->cursor_outside_x(); ++i) ASSERT_TRUE(session_->move(20, 0));
  EXPECT_TRUE(session_->cursor_outside_x()) << "released, the cursor goes where it is pushed";
  backend_->set_held_pointer_relay(nullptr);
}

// A relay that cannot hand the window's events on (the page has no way in) takes no grab: the window keeps its
// events, and the clip is not said to hold the real cursor.
TEST_F(XWaylandCapture, AVisibleClipForAWindowTheRelayCannotServeTakesNoGrab) {
  RecordingRelay relay(window_->id() + 1);
  backend_->set_held_pointer_relay(&relay);
  const ScreenRect clip{area_.left + 100, area_.top + 100, area_.right - 100, area_.bottom - 100};
  ASSERT_TRUE(backend_->clip_cursor(&clip, ClipHold::visible));
  EXPECT_EQ(backend_->clip_in_force().value(), kScreen);
  EXPECT_FALSE(backend_->clip_holds(clip, ClipHold::visible));
  ASSERT_TRUE(backend_->clip_cursor(nullptr, ClipHold::visible));
  backend_->set_held_pointer_relay(nullptr);
}

// The window goes while the pointer is held in it: the grab ends with it, and nothing holds the cursor any more.
TEST_F(XWaylandCapture, AHeldClipEndsWithItsWindow) {
  ASSERT_TRUE(backend_->clip_cursor(&area_, ClipHold::held));
  ASSERT_EQ(backend_->hold_seen(), HoldSeen::unchecked);
  window_->destroy();
  EXPECT_TRUE(eventually([&] { return backend_->hold_seen() == HoldSeen::none; }));
  EXPECT_EQ(backend_->clip_in_force().value(), kScreen);
  for (int i = 0; i < 60 && !session_->cursor_outside_x(); ++i) ASSERT_TRUE(session_->move(20, 0));
  EXPECT_TRUE(session_->cursor_outside_x()) << "the cursor is free once the window is gone";
}

// The page switches between aiming (held) and not (visible) as often and as fast as the player does: every switch
// is ours to make, in both directions, and after each the real cursor stays in the window however hard it is pushed.
TEST_F(XWaylandCapture, EverySwitchBetweenTheHoldsIsTakenAndHoldsTheRealCursor) {
  RecordingRelay relay(window_->id());
  backend_->set_held_pointer_relay(&relay);
  const ScreenRect clip{area_.left + 100, area_.top + 100, area_.right - 100, area_.bottom - 100};
  constexpr int kSwitches = 20;
  int taken = 0, escaped = 0;
  // Pushed 600 px past the right edge from the middle and back: a held cursor ends 600 px left of that edge.
  const auto pushed_out = [&] {
    const bool out = !session_->move(600, 0) || session_->cursor_outside_x().has_value();
    EXPECT_TRUE(session_->move(-400, 0));
    return out;
  };
  // Each hold comes a moment after its grab: XWayland asks the compositor for it on a connection of its own, and
  // the compositor applies it with the window's next commit, a frame or more later on a loaded machine. A cursor
  // pushed out before then is brought back and pushed again; a switch whose hold never comes is a failure.
  const auto holds_soon = [&] {
    return eventually([&] { return !pushed_out() || !session_->jump(centre_.x, centre_.y); }, std::chrono::seconds(3));
  };
  ASSERT_TRUE(backend_->clip_cursor(&area_, ClipHold::held));
  ASSERT_TRUE(holds_soon());
  for (int i = 0; i < kSwitches; ++i) {
    auto held = backend_->clip_cursor(&area_, ClipHold::held);
    if (held) ++taken;
    EXPECT_TRUE(held) << "to held, switch " << i << ": " << held.error();
    if (held && !holds_soon()) ++escaped, ADD_FAILURE() << "held, switch " << i << ": the real cursor left the window";
    auto visible = backend_->clip_cursor(&clip, ClipHold::visible);
    if (visible) ++taken;
    EXPECT_TRUE(visible) << "to visible, switch " << i << ": " << visible.error();
    if (visible && !holds_soon())
      ++escaped, ADD_FAILURE() << "visible, switch " << i << ": the real cursor left the window";
    if (session_->cursor_outside_x()) {
      ASSERT_TRUE(session_->jump(centre_.x, centre_.y));
    }
  }
  std::printf("switches: %d of %d taken, the real cursor pushed out of the window %d times\n", taken, 2 * kSwitches,
              escaped);
  EXPECT_EQ(escaped, 0);
  ASSERT_TRUE(backend_->clip_cursor(nullptr, ClipHold::visible));
  backend_->set_held_pointer_relay(nullptr);
}

// The program resizes the mapping window (the phone turned) or the compositor moves it, leaving the real cursor
// outside: within a check of the flush's the cursor is in the window again and goes where the mouse moves it.
TEST_F(XWaylandCapture, AMovedOrResizedWindowNeverLeavesTheRealCursorFrozenOutside) {
  RecordingRelay relay(window_->id());
  backend_->set_held_pointer_relay(&relay);
  for (const ClipHold hold : {ClipHold::visible, ClipHold::held}) {
    SCOPED_TRACE(hold == ClipHold::visible ? "visible" : "held");
    const auto clip_of = [&](const XTestWindow::Place& p) {
      return hold == ClipHold::held ? ScreenRect{p.left, p.top, p.right, p.bottom}
                                    : ScreenRect{p.left + 10, p.top + 10, p.right - 10, p.bottom - 10};
    };
    ScreenRect clip = clip_of(window_->place());
    ASSERT_TRUE(backend_->clip_cursor(&clip, hold));
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(session_->move(20, 0));
    ASSERT_FALSE(session_->cursor_outside_x()) << "held at the right edge before the resize";
    const auto before = window_->place();
    // Narrower, then back: each time the compositor places the window anew, away from the cursor at the edge.
    for (const unsigned width : {400U, 800U}) {
      window_->move_resize(before.left, before.top, width, 600);
      ASSERT_TRUE(eventually([&] { return unsigned(window_->place().right - window_->place().left) == width; }));
      // (A held cursor is locked where it was: the compositor keeps it on the window's surface. A visible one is
      // usually left outside the narrower window; on a loaded machine the compositor may take it along first, and
      // what follows holds either way.)
      if (width == 400U && hold == ClipHold::visible) {
        (void)eventually([&] { return session_->cursor_outside_x().has_value(); }, std::chrono::seconds(2));
      }
      // The flush's check, again and again until the compositor has placed the hold anew (a frame or more).
      const bool in = eventually(
          [&] {
            clip = clip_of(window_->place());
            if (!backend_->clip_holds(clip, hold) && !backend_->clip_cursor(&clip, hold)) return false;
            return !session_->move(0, 0) || !session_->cursor_outside_x();
          },
          std::chrono::seconds(3));
      EXPECT_TRUE(in) << "the real cursor stayed outside the " << width << " px window";
      const ScreenPoint at = backend_->cursor_pos().value_or(ScreenPoint{});
      ASSERT_TRUE(session_->move(-30, 0));
      EXPECT_FALSE(session_->cursor_outside_x());
      EXPECT_TRUE(eventually([&] { return backend_->cursor_pos().value_or(at) != at; }, std::chrono::seconds(2)))
          << "the mouse does not move the cursor any more";
    }
    ASSERT_TRUE(backend_->clip_cursor(nullptr, ClipHold::visible));
    ASSERT_TRUE(session_->jump(centre_.x, centre_.y));
  }
  backend_->set_held_pointer_relay(nullptr);
}

// A compositor that does not confine XWayland's pointer: told so (`pointer_constraint disable`), or sway 1.7 left
// unsaid, which makes XWayland's confinement and never holds the cursor with it. Nothing holds the real cursor, and
// nothing says it does: unchecked until the cursor meets the edge, then seen leaving.
class XWaylandWithoutConstraints : public XWaylandCapture,
                                   public ::testing::WithParamInterface<SwaySession::Constraints> {
 protected:
  SwaySession::Constraints constraints() const override { return GetParam(); }
};

TEST_P(XWaylandWithoutConstraints, NoHoldIsClaimedAndTheCursorSeenLeavingSaysSo) {
  RecordingRelay relay(window_->id());
  backend_->set_held_pointer_relay(&relay);
  const ScreenRect clip{area_.left + 100, area_.top + 100, area_.right - 100, area_.bottom - 100};
  for (const ClipHold hold : {ClipHold::visible, ClipHold::held}) {
    SCOPED_TRACE(hold == ClipHold::visible ? "visible" : "held");
    ASSERT_TRUE(session_->jump(centre_.x, centre_.y));
    ASSERT_TRUE(backend_->clip_cursor(hold == ClipHold::held ? &area_ : &clip, hold));
    EXPECT_NE(backend_->hold_seen(), HoldSeen::window);
    EXPECT_NE(backend_->hold_seen(), HoldSeen::clip);
    EXPECT_EQ(backend_->clip_in_force().value(), kScreen);
    const Escapes escapes = push_right(30);
    std::printf("%s clip without constraints: the real cursor outside the window after %d of 30 pushes\n",
                hold == ClipHold::visible ? "visible" : "held", escapes.count);
    EXPECT_GT(escapes.count, 0) << "this compositor holds the cursor after all";
    EXPECT_TRUE(eventually([&] { return backend_->hold_seen() == HoldSeen::none; })) << "seen leaving";
    EXPECT_EQ(backend_->clip_in_force().value(), kScreen);
    ASSERT_TRUE(backend_->clip_cursor(nullptr, ClipHold::visible));
  }
  backend_->set_held_pointer_relay(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Sway, XWaylandWithoutConstraints,
                         ::testing::Values(SwaySession::Constraints::disabled, SwaySession::Constraints::unsaid),
                         [](const auto& info) {
                           return info.param == SwaySession::Constraints::disabled ? "Disabled" : "Unsaid";
                         });

// state1 asks for the phone's frame, but XWayland confines the real cursor to a window, never to a rectangle in it
// (the frame as a window of its own, or an input-only child of the mapping window, holds nothing more on sway: the
// compositor confines to the focused window's surface only). So the whole window is what holds the cursor, at
// each of its edges and against a tablet's jump past them, and it is named so, never the frame.
TEST_F(XWaylandCapture, AVisibleClipHoldsTheRealCursorInTheWholeWindowAtEveryEdgeAndAgainstAJump) {
  RecordingRelay relay(window_->id());
  backend_->set_held_pointer_relay(&relay);
  const ScreenRect frame{area_.left + 100, area_.top + 50, area_.right - 100, area_.bottom - 50};
  ASSERT_TRUE(backend_->clip_cursor(&frame, ClipHold::visible));
  ASSERT_TRUE(eventually([&] {
    const std::size_t before = relay.events().size();
    return session_->move(1, 0) && session_->move(-1, 0) &&
           eventually([&] { return relay.events().size() >= before + 2; }, std::chrono::milliseconds(200));
  })) << "no motion came to the relay";
  struct Push {
    const char* edge;
    int dx, dy;
    bool (*at_edge)(const ScreenPoint&, const ScreenRect&);
  } pushes[] = {
      {"right", 20, 0, [](const ScreenPoint& p, const ScreenRect& r) { return p.x == r.right - 1; }},
      {"bottom", 0, 20, [](const ScreenPoint& p, const ScreenRect& r) { return p.y == r.bottom - 1; }},
      {"left", -20, 0, [](const ScreenPoint& p, const ScreenRect& r) { return p.x == r.left; }},
      {"top", 0, -20, [](const ScreenPoint& p, const ScreenRect& r) { return p.y == r.top; }},
  };
  for (const auto& push : pushes) {
    int escaped = 0;
    for (int i = 0; i < 50; ++i) {
      ASSERT_TRUE(session_->move(push.dx, push.dy));
      if (session_->cursor_outside_x()) ++escaped;
    }
    const ScreenPoint at = backend_->cursor_pos().value_or(ScreenPoint{});
    std::printf("frame hold, pushed to the %s: the cursor at %d,%d, frame [%d,%d,%d,%d], window [%d,%d,%d,%d], "
                "outside the window %d times\n",
                push.edge, at.x, at.y, frame.left, frame.top, frame.right, frame.bottom, area_.left, area_.top,
                area_.right, area_.bottom, escaped);
    EXPECT_EQ(escaped, 0) << push.edge;
    EXPECT_TRUE(push.at_edge(at, area_)) << "held at the window's " << push.edge << " edge, past the frame's";
    EXPECT_EQ(backend_->hold_seen(), HoldSeen::window) << push.edge;
    EXPECT_EQ(backend_->clip_in_force().value(), area_) << push.edge;
  }
  // A tablet's jump far outside the window.
  ASSERT_TRUE(session_->jump(50, 50));
  EXPECT_FALSE(session_->cursor_outside_x()) << "the jump took the real cursor out of the window";
  EXPECT_EQ(backend_->hold_seen(), HoldSeen::window);
  ASSERT_TRUE(backend_->clip_cursor(nullptr, ClipHold::visible));
  backend_->set_held_pointer_relay(nullptr);
}

}  // namespace
}  // namespace tovix::platform
