/*
 * Wraps the command name and the test's callback in a shared reply state, moving both in.
 */
#include "tovix/shell/testing/reply.hpp"

#include <memory>
#include <utility>

#include "reply_state.hpp"

namespace tovix::shell::testing {

Reply reply_to(std::string command, std::function<void(bool ok, std::string json_text)> deliver) {
  return Reply(std::make_shared<Reply::State>(std::move(command), std::move(deliver)));
}

}  // namespace tovix::shell::testing
