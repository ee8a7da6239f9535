#pragma once
// Reading a command's arguments from its invocation, one parameter after another in the handler's order. The first
// failure ("invalid_args" or "state_not_managed", its message the shell's text) rejects the call and the handler
// stops:
//
//   auto args = read_args(call, Arg<std::string>{"deviceKey"}, State<ProgramState>{"state"});
//   if (!args) return;                       // already rejected
//   auto& [device_key, program] = *args;     // std::string, ProgramState*
//
// Flat keys are read from the payload object by the strict record reader; keys the command does not read are
// ignored. `Arg<std::optional<T>>` accepts an absent key as none.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "command/command_error.hpp"
#include "tovix/base/error.hpp"
#include "tovix/base/json_read.hpp"
#include "tovix/shell/invocation.hpp"
#include "tovix/shell/shell.hpp"

namespace tovix_lib {

template <class T>
struct Arg {
  std::string_view key;
};

// A managed state, found by type; the key only names it in the error text.
template <class T>
struct State {
  std::string_view key;
};

// "invalid args `key` for command `name`: detail"
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view detail);
// "command name missing required key key"
std::string missing_key_detail(std::string_view command, std::string_view key);
// "command name expected a value for key key but the IPC call used a bytes payload"
std::string bytes_payload_detail(std::string_view command, std::string_view key);
// "state not managed for field key on command name"
std::string state_not_managed_text(std::string_view command, std::string_view key);

// The payload of one invocation, as the shell parsed it once, with member order and duplicates kept.
class Payload {
 public:
  explicit Payload(const tovix::shell::Invocation& call) : root_(call.args) {}

  // The member under `key`, or nullptr when the payload is no object or has no such member (a later duplicate
  // wins, as in a map).
  const tovix::json::Value* member(std::string_view key) const { return root_.find(key); }

  template <class T>
  tovix::Result<T> read(std::string_view command, std::string_view key) const {
    const tovix::json::Value* value = member(key);
    if (value == nullptr) {
      if constexpr (tovix::json::is_std_optional<T>::value) return T{};
      return tovix::fail(kInvalidArgs, invalid_args_text(command, key, missing_key_detail(command, key)));
    }
    auto read = tovix::json::from_value<T>(*value);
    if (!read) return tovix::fail(kInvalidArgs, invalid_args_text(command, key, read.error().description));
    return std::move(*read);
  }

 private:
  const tovix::json::Value& root_;
};

namespace detail {

template <class Spec>
struct ArgValue;
template <class T>
struct ArgValue<Arg<T>> {
  using type = T;
};
template <class T>
struct ArgValue<State<T>> {
  using type = T*;
};

template <class T>
tovix::Result<T> read_one(const tovix::shell::Invocation& call, const Payload& payload, Arg<T> spec) {
  return payload.read<T>(call.command, spec.key);
}

template <class T>
tovix::Result<T*> read_one(const tovix::shell::Invocation& call, const Payload&, State<T> spec) {
  T* state = call.shell != nullptr ? call.shell->state<T>() : nullptr;
  if (state == nullptr) return tovix::fail(kStateNotManaged, state_not_managed_text(call.command, spec.key));
  return state;
}

}  // namespace detail

template <class... Specs>
std::optional<std::tuple<typename detail::ArgValue<Specs>::type...>> read_args(tovix::shell::Invocation& call,
                                                                               Specs... specs) {
  const Payload payload(call);
  std::tuple<std::optional<typename detail::ArgValue<Specs>::type>...> values;
  tovix::Error failure;
  // Reads in declaration order and stops at the first failure.
  auto step = [&](auto& slot, auto spec) {
    auto value = detail::read_one(call, payload, spec);
    if (!value) {
      failure = std::move(value.error());
      return false;
    }
    slot.emplace(std::move(*value));
    return true;
  };
  const bool ok = std::apply([&](auto&... slot) { return (step(slot, specs) && ...); }, values);
  if (!ok) {
    reject(call.reply, failure);
    return std::nullopt;
  }
  return std::apply([](auto&... slot) { return std::make_tuple(std::move(*slot)...); }, values);
}

}  // namespace tovix_lib
