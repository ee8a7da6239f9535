#pragma once
// How a failed command reads to the page. Every handler rejects a failure through reject() here, so that the text a
// page sees is made from the `tovix::Error` in one place.

#include <string>

#include "tovix/base/error.hpp"
#include "tovix/shell/invocation.hpp"

namespace tovix_lib {

// Codes whose page text is their message alone: the argument reader's texts and the failures that the page sees as
// a sentence of their own ("no device with platform_id …", "open runtime-perf log: …").
inline constexpr const char* kInvalidArgs = "invalid_args";
inline constexpr const char* kStateNotManaged = "state_not_managed";
inline constexpr const char* kDeviceNotFound = "device_not_found";
inline constexpr const char* kEnumerateFailed = "enumerate_failed";
inline constexpr const char* kPerfLogFailed = "perf_log_failed";

// The code alone when there is no message; the message alone for the codes above; "code: message" otherwise.
std::string rejection_text(const tovix::Error& error);

// Rejects with rejection_text(error) as a JSON string.
void reject(tovix::shell::Reply& reply, const tovix::Error& error);

// Resolves with "null", or rejects with the error.
void answer(tovix::shell::Reply& reply, const tovix::Result<void>& outcome);

}  // namespace tovix_lib
