#include "page_input.hpp"

#include <cmath>
#include <utility>

#include "server/page_target.hpp"
#include "tovix/base/log.hpp"
#include "tovix/base/named_thread.hpp"

namespace tovix::shell {
namespace {

using nlohmann::json;

constexpr const char* kLogTarget = "tovix_shell::page_input";
// A second press of the same button this soon and this near is a double click, as the desktop counts them.
constexpr std::chrono::milliseconds kMultiClickTime{500};
constexpr double kMultiClickDistance = 4;
// How far a page scrolls for one notch of the wheel, in CSS pixels.
constexpr double kPixelsPerNotch = 100;
// The window's scale and frame are read again at most this often (the window may have moved to another screen).
constexpr std::chrono::seconds kMeasureEvery{2};

// Whether `url` is this program's page of the window `label` (…/PAGE?label=LABEL#token=…).
bool page_of(const std::string& url, const std::string& label) {
  return url.starts_with("http://127.0.0.1:") && query_value(split_target(url).query, "label") == label;
}

std::string button_name(int button) {
  switch (button) {
    case 1:
      return "left";
    case 2:
      return "middle";
    case 3:
      return "right";
    case 8:
      return "back";
    case 9:
      return "forward";
    default:
      return "none";
  }
}

// The button a move drags with, as the browser names it: the first held.
std::string held_button(std::uint32_t buttons) {
  if (buttons & 1) return "left";
  if (buttons & 2) return "right";
  if (buttons & 4) return "middle";
  if (buttons & 8) return "back";
  if (buttons & 16) return "forward";
  return "none";
}

}  // namespace

PageInput::PageInput(DevToolsWriter& writer) : writer_(writer) {
  thread_ = tovix::spawn_named("page-input", [this] { run(); });
}

PageInput::~PageInput() {
  {
    std::lock_guard lock(lock_);
    ending_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

bool PageInput::usable() const {
  std::lock_guard lock(lock_);
  return !failed_;
}

Result<void> PageInput::send(const std::string& label, const PageMouseEvent& event) {
  {
    std::lock_guard lock(lock_);
    if (failed_) return fail("page_input_unavailable", "the browser's DevTools pipe has failed");
    if (queue_.size() >= kQueueLimit) return fail("page_input_busy", "the browser takes no input");
    queue_.emplace_back(label, event);
  }
  changed_.notify_all();
  return {};
}

void PageInput::heard(const json& message) {
  std::lock_guard lock(lock_);
  if (message.value("method", "") == "Target.detachedFromTarget") {
    const std::string gone = message.value("params", json::object()).value("sessionId", "");
    std::erase_if(sessions_, [&](const auto& entry) { return entry.second.id == gone; });
    return;
  }
  const auto id = message.find("id");
  if (id == message.end() || !id->is_number_integer()) return;
  const int number = id->get<int>();
  if (waiting_.contains(number)) {
    answers_[number] = message;
    changed_.notify_all();
  } else if (auto sent = dispatched_.find(number); sent != dispatched_.end()) {
    // An event the page did not take (its target gone, a reload): its session is attached anew for the next.
    if (message.contains("error")) sessions_.erase(sent->second);
    dispatched_.erase(sent);
  }
}

void PageInput::run() {
  std::unique_lock lock(lock_);
  for (;;) {
    changed_.wait(lock, [&] { return ending_ || !queue_.empty(); });
    if (ending_) return;
    auto [label, event] = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    deliver(label, event);
    lock.lock();
  }
}

Result<json> PageInput::call(const std::string& method, json params, const std::string& session) {
  // Not under lock_ while writing: the session that reads the pipe takes it to hand the answers over, and the
  // browser, when it waits for that reader, reads nothing more from us.
  auto sent = writer_.send(method, std::move(params), session, [&](int id) {
    std::lock_guard lock(lock_);
    waiting_.insert(id);
  });
  std::unique_lock lock(lock_);
  if (!sent) {
    failed_ = true;
    return std::unexpected(sent.error());
  }
  const bool answered = changed_.wait_for(lock, kAnswerWait, [&] { return ending_ || answers_.contains(*sent); });
  waiting_.erase(*sent);
  if (!answered || ending_) {
    answers_.erase(*sent);
    return fail("page_input_unavailable", "the browser did not answer " + method);
  }
  json answer = std::move(answers_[*sent]);
  answers_.erase(*sent);
  if (answer.contains("error")) return fail("page_input_unavailable", "the browser refused " + method);
  return answer.value("result", json::object());
}

Result<PageInput::PageSession> PageInput::attach(const std::string& label) {
  auto targets = call("Target.getTargets", json::object());
  if (!targets) return std::unexpected(targets.error());
  std::string target;
  for (const auto& info : targets->value("targetInfos", json::array()))
    if (info.is_object() && info.value("type", "") == "page" && page_of(info.value("url", ""), label))
      target = info.value("targetId", "");
  if (target.empty()) return fail("page_input_unavailable", "the browser shows no page of the window " + label);
  auto attached = call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}});
  if (!attached) return std::unexpected(attached.error());
  PageSession page;
  page.id = attached->value("sessionId", "");
  if (page.id.empty()) return fail("page_input_unavailable", "the browser gave no session for the page");
  if (auto measured = measure(page); !measured) return std::unexpected(measured.error());
  return page;
}

Result<void> PageInput::measure(PageSession& page) {
  // The window's pixels per CSS pixel, and the browser's own frame around the page, if it draws one: borders of
  // one width at the sides and the bottom, the rest at the top.
  auto read = call("Runtime.evaluate",
                   {{"expression", "[devicePixelRatio, outerWidth - innerWidth, outerHeight - innerHeight]"},
                    {"returnByValue", true}},
                   page.id);
  if (!read) return std::unexpected(read.error());
  const json value = read->value("result", json::object()).value("value", json());
  if (!value.is_array() || value.size() != 3 || !value[0].is_number() || !value[1].is_number() || !value[2].is_number())
    return fail("page_input_unavailable", "the page did not tell its scale");
  const double scale = value[0].get<double>(), width = value[1].get<double>(), height = value[2].get<double>();
  page.scale = std::isfinite(scale) && scale > 0 ? scale : 1;
  const double side = std::isfinite(width) && width > 0 ? width / 2 : 0;
  page.left = side;
  page.top = std::isfinite(height) && height > side ? height - side : 0;
  page.measured = std::chrono::steady_clock::now();
  return {};
}

json PageInput::dispatch_params(const PageSession& page, const PageMouseEvent& event) {
  const double x = event.x / page.scale - page.left, y = event.y / page.scale - page.top;
  json params{{"x", x}, {"y", y}, {"modifiers", event.modifiers}, {"buttons", event.buttons}};
  switch (event.kind) {
    case PageMouseEvent::Kind::move:
      params["type"] = "mouseMoved";
      params["button"] = held_button(event.buttons);
      break;
    case PageMouseEvent::Kind::press: {
      const auto now = std::chrono::steady_clock::now();
      const bool again = last_press_.button == event.button && now - last_press_.at <= kMultiClickTime &&
                         std::hypot(x - last_press_.x, y - last_press_.y) <= kMultiClickDistance;
      last_press_ = {event.button, x, y, now, again ? last_press_.count + 1 : 1};
      params["type"] = "mousePressed";
      params["button"] = button_name(event.button);
      params["clickCount"] = last_press_.count;
      break;
    }
    case PageMouseEvent::Kind::release:
      params["type"] = "mouseReleased";
      params["button"] = button_name(event.button);
      params["clickCount"] = last_press_.button == event.button ? last_press_.count : 1;
      break;
    case PageMouseEvent::Kind::wheel:
      params["type"] = "mouseWheel";
      params["button"] = "none";
      params["deltaX"] = event.wheel_x * kPixelsPerNotch;
      params["deltaY"] = event.wheel_y * kPixelsPerNotch;
      break;
  }
  return params;
}

void PageInput::deliver(const std::string& label, const PageMouseEvent& event) {
  std::optional<PageSession> page;
  {
    std::lock_guard lock(lock_);
    if (auto found = sessions_.find(label); found != sessions_.end()) page = found->second;
  }
  if (!page) {
    auto attached = attach(label);
    if (!attached) {
      tovix::log::emit(kLogTarget, tovix::log::Level::debug, "a mouse event for the page was dropped",
                       {{"window", label}, {"e", attached.error().message}});
      return;
    }
    page = *attached;
  } else if (std::chrono::steady_clock::now() - page->measured >= kMeasureEvery) {
    (void)measure(*page);  // a failure keeps the last measure
    page->measured = std::chrono::steady_clock::now();
  }
  {
    std::lock_guard lock(lock_);
    sessions_[label] = *page;
  }
  const json params = dispatch_params(*page, event);
  auto sent = writer_.send("Input.dispatchMouseEvent", params, page->id, [&](int id) {
    std::lock_guard lock(lock_);
    // Answers of a browser that stopped answering are not waited for without end.
    if (dispatched_.size() >= 4 * kQueueLimit) dispatched_.erase(dispatched_.begin());
    dispatched_[id] = label;
  });
  if (!sent) {
    std::lock_guard lock(lock_);
    failed_ = true;
  }
}

}  // namespace tovix::shell
