#pragma once
// Mouse events for the browser's pages, over its DevTools pipe: for a window whose pointer events the program's
// own grab takes, the page gets them as though the system had given them (Input.dispatchMouseEvent, in the
// page's CSS pixels). A thread of its own sends them in order from a bounded queue, so that the one who hands an
// event on never waits for the browser; the answers come through the session that reads the pipe (heard()).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "devtools_pipe.hpp"
#include "tovix/shell/window.hpp"

namespace tovix::shell {

class PageInput {
 public:
  static constexpr std::size_t kQueueLimit = 512;
  static constexpr std::chrono::milliseconds kAnswerWait{2000};

  explicit PageInput(DevToolsWriter& writer);
  ~PageInput();  // ends the thread; what is still queued is dropped
  PageInput(const PageInput&) = delete;
  PageInput& operator=(const PageInput&) = delete;

  // Every message the browser sends: the answers to this one's commands are taken from them.
  void heard(const nlohmann::json& message);
  // Queues `event` for the page of the window labelled `label`. Failure "page_input_unavailable" once the pipe
  // has failed, "page_input_busy" when the queue is full (the browser reads nothing): the event is dropped.
  Result<void> send(const std::string& label, const PageMouseEvent& event);
  bool usable() const;

 private:
  // What the page needs to place an event: its session, and the window's pixels as the page's CSS pixels.
  struct PageSession {
    std::string id;
    double scale = 1;          // device pixels per CSS pixel
    double left = 0, top = 0;  // the page's viewport in the window, CSS pixels (the browser's own frame)
    std::chrono::steady_clock::time_point measured;
  };
  struct Press {
    int button = 0;
    double x = 0, y = 0;
    std::chrono::steady_clock::time_point at;
    int count = 0;
  };

  void run();
  void deliver(const std::string& label, const PageMouseEvent& event);
  Result<PageSession> attach(const std::string& label);
  Result<void> measure(PageSession& page);
  Result<nlohmann::json> call(const std::string& method, nlohmann::json params, const std::string& session = {});
  nlohmann::json dispatch_params(const PageSession& page, const PageMouseEvent& event);

  DevToolsWriter& writer_;
  mutable std::mutex lock_;  // guards everything below
  std::condition_variable changed_;
  std::deque<std::pair<std::string, PageMouseEvent>> queue_;
  std::set<int> waiting_;                        // commands whose answer is awaited
  std::map<int, nlohmann::json> answers_;        // their answers, until taken
  std::map<int, std::string> dispatched_;        // events sent without waiting, by the label they went to
  std::map<std::string, PageSession> sessions_;  // by label
  bool failed_ = false;                          // the pipe failed: nothing more is sent
  bool ending_ = false;
  Press last_press_;  // the thread's own
  std::thread thread_;
};

}  // namespace tovix::shell
