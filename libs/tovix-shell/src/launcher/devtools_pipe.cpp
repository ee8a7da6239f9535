#include "launcher/devtools_pipe.hpp"

#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "launcher/devtools_pipe_ends.hpp"

namespace tovix::shell {
namespace {

using nlohmann::json;

// Nothing the browser says on the way to its first page is near this; more means it is not talking to us.
constexpr std::size_t kMessageLimit = 1 << 20;

std::unexpected<Error> failed(const std::string& why) {
  return fail("devtools_pipe_failed", "the DevTools pipe: " + why);
}

struct AttachedPage {
  std::string session;
  std::string target;
};

// One DevTools exchange over the pipe: numbered commands, and every message the browser sends in turn.
class PipeSession {
 public:
  PipeSession(const DevToolsPipe& pipe, Clock::time_point deadline, const FirstPageWatch& watch)
      : pipe_(pipe),
        deadline_(deadline),
        own_writer_(pipe.to_browser),
        writer_(watch.writer ? *watch.writer : own_writer_),
        heard_(watch.heard) {}

  Result<int> send(const std::string& method, json params, const std::string& session = {}) {
    return writer_.send(method, std::move(params), session);
  }

  // The next whole message from the browser.
  Result<json> next() {
    for (;;) {
      if (auto end = buffer_.find('\0'); end != std::string::npos) {
        json message = json::parse(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(end), nullptr, false);
        buffer_.erase(0, end + 1);
        if (message.is_discarded() || !message.is_object())
          return failed("the browser sent something that is not a message");
        if (heard_) heard_(message);
        return message;
      }
      if (buffer_.size() > kMessageLimit) return failed("a message without end");
      char chunk[16384];
      const auto n = read_from_browser(pipe_.from_browser, chunk, sizeof chunk, deadline_);
      if (!n) return failed("the browser showed no page in time");
      if (*n == 0) return failed("the browser closed it");
      buffer_.append(chunk, *n);
    }
  }

  // The answer to command `id`, passing over the events before it; a refusal is a failure naming `what`.
  Result<json> answer(int id, const std::string& what) {
    for (;;) {
      auto message = next();
      if (!message) return std::unexpected(message.error());
      const auto found = message->find("id");
      if (found == message->end() || *found != id) continue;
      if (message->contains("error")) return failed("the browser refused " + what);
      return message->value("result", json::object());
    }
  }

  void drop_deadline() { deadline_ = Clock::time_point::max(); }

  // The first page the browser attached us to, after command `asked` that asked it to.
  Result<AttachedPage> attached_page(int asked) {
    for (;;) {
      auto message = next();
      if (!message) return std::unexpected(message.error());
      if (const auto id = message->find("id"); id != message->end() && *id == asked && message->contains("error"))
        return failed("the browser refused to attach to its page");
      if (message->value("method", "") != "Target.attachedToTarget") continue;
      const json params = message->value("params", json::object());
      const json info = params.value("targetInfo", json::object());
      const json session = params.value("sessionId", json());
      const json target = info.value("targetId", json());
      if (info.value("type", "") == "page" && session.is_string() && target.is_string())
        return AttachedPage{.session = session.get<std::string>(), .target = target.get<std::string>()};
    }
  }

 private:
  const DevToolsPipe& pipe_;
  Clock::time_point deadline_;
  DevToolsWriter own_writer_;
  DevToolsWriter& writer_;
  std::function<void(const json&)> heard_;
  std::string buffer_;
};

// Once the page has its navigation: with `for_watch`, a session of the watch's own on `target` (ending the attaching
// ends the sessions it made), then no more attaching, so the browser tells us of nothing but this page. Returns the
// watch's session, empty without a watch.
Result<std::string> keep_session_for_watch(PipeSession& session, const std::string& target, bool for_watch) {
  std::string page_session;
  if (for_watch) {
    auto attach = session.send("Target.attachToTarget", {{"targetId", target}, {"flatten", true}});
    if (!attach) return std::unexpected(attach.error());
    auto kept = session.answer(*attach, "to attach to its page");
    if (!kept) return std::unexpected(kept.error());
    const json id = kept->value("sessionId", json());
    if (!id.is_string()) return failed("the browser gave no session for its page");
    page_session = id.get<std::string>();
  }
  const json no_attach{{"autoAttach", false}, {"waitForDebuggerOnStart", false}, {"flatten", true}};
  auto stop = session.send("Target.setAutoAttach", no_attach);
  if (!stop) return std::unexpected(stop.error());
  if (auto answered = session.answer(*stop, "to stop attaching"); !answered) return std::unexpected(answered.error());
  return page_session;
}

}  // namespace

Result<int> DevToolsWriter::send(const std::string& method, json params, const std::string& session,
                                 const std::function<void(int)>& numbered) {
  std::lock_guard lock(lock_);
  json message{{"id", ++last_id_}, {"method", method}, {"params", std::move(params)}};
  if (numbered) numbered(last_id_);
  if (!session.empty()) message["sessionId"] = session;
  std::string text = message.dump();
  text.push_back('\0');
  if (!write_to_browser(to_browser_, text)) return failed("the browser no longer reads it");
  return last_id_;
}

Result<void> navigate_first_page(const DevToolsPipe& pipe, const std::string& url, Clock::time_point deadline) {
  return show_first_page(pipe, url, deadline, {});
}

Result<void> show_first_page(const DevToolsPipe& pipe, const std::string& url, Clock::time_point deadline,
                             const FirstPageWatch& watch) {
  PipeSession session(pipe, deadline, watch);
  // The browser attaches us to its window's page by itself, at once when the page is there and else as it comes:
  // the page's own load waits for the navigation, and every exchange with a browser that is still starting costs
  // a wait in its busy main thread, so none is spent on finding the page and asking to attach to it.
  const json auto_attach{{"autoAttach", true}, {"waitForDebuggerOnStart", false}, {"flatten", true}};
  auto asked = session.send("Target.setAutoAttach", auto_attach);
  if (!asked) return std::unexpected(asked.error());
  auto attached = session.attached_page(*asked);
  if (!attached) return std::unexpected(attached.error());
  auto navigate = session.send("Page.navigate", {{"url", url}}, attached->session);
  if (!navigate) return std::unexpected(navigate.error());
  auto navigated = session.answer(*navigate, "the navigation");
  if (!navigated) return std::unexpected(navigated.error());
  // The pipe did its part; the page itself could not load (its server gone), which no other way would change.
  if (navigated->contains("errorText")) return fail("page_load_failed", "the browser could not load the page");
  auto page_session = keep_session_for_watch(session, attached->target, bool(watch.unload_asked));
  if (watch.navigated) watch.navigated();
  // The page is shown now: whatever the browser refuses from here on costs only the watch, never a second window.
  if (!page_session) return fail("page_watch_failed", page_session.error().message);
  if (!watch.unload_asked) return {};

  // The browser's question before the page unloads (its window closed by the window manager, by its keys) comes to
  // the session as a dialog once the page domain is on; the page asks in its own words instead.
  session.drop_deadline();
  auto enable = session.send("Page.enable", json::object(), *page_session);
  if (!enable) return {};  // the browser has gone, and the session with it
  for (;;) {
    auto message = session.next();
    if (!message) return {};  // the browser has gone, and the session with it
    if (message->value("method", "") != "Page.javascriptDialogOpening" ||
        message->value("sessionId", "") != *page_session)
      continue;
    const json params = message->value("params", json::object());
    if (params.value("type", "") != "beforeunload" || !watch.unload_asked()) continue;
    if (auto sent = session.send("Page.handleJavaScriptDialog", {{"accept", false}}, *page_session); !sent) return {};
  }
}

}  // namespace tovix::shell
