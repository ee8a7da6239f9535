/*
 * Turns the outcome of a command into what the page receives: answer() resolves success as the
 * literal null and hands a failure to reject(), whose text comes from rejection_text().
 */
#include "app/command_error.hpp"

#include <array>
#include <string_view>

namespace tovix_lib {
namespace {

constexpr std::array<std::string_view, 5> kSentenceCodes{kInvalidArgs, kStateNotManaged, kDeviceNotFound,
                                                         kEnumerateFailed, kPerfLogFailed};

bool is_sentence(std::string_view code) {
  for (std::string_view sentence : kSentenceCodes) {
    if (code == sentence) return true;
  }
  return false;
}

}  // namespace

std::string rejection_text(const tovix::Error& error) {
  // Without a message the code stands alone, so the text has no dangling ": " after it.
  if (error.message.empty()) return error.code;
  if (is_sentence(error.code)) return error.message;
  return error.code + ": " + error.message;
}

void reject(tovix::shell::Reply& reply, const tovix::Error& error) { reply.reject_text(rejection_text(error)); }

void answer(tovix::shell::Reply& reply, const tovix::Result<void>& outcome) {
  if (outcome)
    reply.resolve("null");
  else
    reject(reply, outcome.error());
}

}  // namespace tovix_lib
