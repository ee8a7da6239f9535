/*
 * Settles a command through a State that copies of a Reply share. Resolving, rejecting and
 * destroying the State all exchange the same flag, and only the one that finds it unset calls
 * deliver.
 */
#include "reply_state.hpp"

#include <utility>

#include "envelope.hpp"

namespace tovix::shell {

Reply::State::~State() {
  if (!answered.exchange(true))
    deliver(false, nlohmann::json("Command " + command + " was dropped without an answer").dump());
}

Reply::Reply(std::shared_ptr<State> state) : state_(std::move(state)) {}

bool Reply::resolve(std::string json_text) {
  if (!state_ || state_->answered.exchange(true)) return false;
  if (!valid_json(json_text)) {
    state_->deliver(false, nlohmann::json("invalid result json").dump());
  } else {
    state_->deliver(true, std::move(json_text));
  }
  return true;
}

bool Reply::reject(const nlohmann::json& error) {
  if (!state_ || state_->answered.exchange(true)) return false;
  // Invalid UTF-8 is replaced because dump would otherwise throw here, after the flag is set,
  // leaving the command unanswered.
  state_->deliver(false, error.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  return true;
}

bool Reply::reject_text(std::string_view message) { return reject(nlohmann::json(std::string(message))); }

bool Reply::answered() const { return state_ && state_->answered.load(); }

}  // namespace tovix::shell
