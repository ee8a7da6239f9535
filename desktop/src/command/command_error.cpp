/*
 * Turns a tovix::Error into the one text that the page receives. Two code lists steer
 * rejection_text, and both reject() and the failing branch of answer() go through it.
 */
#include "command/command_error.hpp"

#include <array>
#include <string_view>

namespace tovix_lib {
namespace {

// A code listed here loses its "code: " prefix as soon as it has a message.
constexpr std::array<std::string_view, 5> kSentenceCodes{kInvalidArgs, kStateNotManaged, kDeviceNotFound,
                                                         kEnumerateFailed, kPerfLogFailed};

bool is_sentence(std::string_view code) {
  for (std::string_view sentence : kSentenceCodes) {
    if (code == sentence) return true;
  }
  return false;
}

// Codes whose text is the code, ": " and a detail taken from the call (the text the page sent), also when that
// detail is empty.
constexpr std::array<std::string_view, 5> kDetailCodes{"engine_bad_source", "engine_bad_tap_kind",
                                                       "engine_bad_release_scope", "engine_bad_orientation",
                                                       "engine_bad_payload"};

bool carries_detail(std::string_view code) {
  for (std::string_view detail : kDetailCodes) {
    if (code == detail) return true;
  }
  return false;
}

}  // namespace

std::string rejection_text(const tovix::Error& error) {
  // Tested before the sentence codes, so device_not_found without a message still shows its code
  // rather than an empty text. engine_bad_source with an empty detail passes on and becomes
  // "engine_bad_source: ".
  if (error.message.empty() && !carries_detail(error.code)) return error.code;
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
