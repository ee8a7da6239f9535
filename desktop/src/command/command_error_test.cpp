// The page's rejection text of a failed command, made from its error.
#include "command/command_error.hpp"

#include <gtest/gtest.h>

namespace tovix_lib {
namespace {

// The rows cover each way through rejection_text: a bare code, a code with its message, a detail
// code with an empty detail, and a sentence code. device_not_found appears twice because its
// message decides the form: the code when empty, the message alone otherwise.
TEST(RejectionText, CodeAloneCodeAndMessageOrTheSentence) {
  const struct {
    tovix::Error error;
    const char* text;
  } cases[] = {
      {{"not_implemented", ""}, "not_implemented"},
      {{"engine_bad_source", "Keyboard"}, "engine_bad_source: Keyboard"},
      // A detail the page sent, empty included, keeps its separator.
      {{"engine_bad_orientation", ""}, "engine_bad_orientation: "},
      {{"engine_bad_source", ""}, "engine_bad_source: "},
      {{"hid_stream_bind_failed", "Address already in use"}, "hid_stream_bind_failed: Address already in use"},
      {{"app_data_dir", "state not managed"}, "app_data_dir: state not managed"},
      {{kInvalidArgs, "invalid args `x` for command `c`: missing"}, "invalid args `x` for command `c`: missing"},
      {{kStateNotManaged, "state not managed for field `state` on command `c`"},
       "state not managed for field `state` on command `c`"},
      {{kDeviceNotFound, ""}, "device_not_found"},
      {{kDeviceNotFound, "no device with platform_id bus-1"}, "no device with platform_id bus-1"},
      {{kEnumerateFailed, "enumerate failed: usb error [Io]: Io (native_code=Some(-1))"},
       "enumerate failed: usb error [Io]: Io (native_code=Some(-1))"},
      {{kPerfLogFailed, "open runtime-perf log: No such file or directory (os error 2)"},
       "open runtime-perf log: No such file or directory (os error 2)"},
  };
  // The error is streamed into the failure output because the rows share this one line, which
  // alone would not tell which of them failed.
  for (const auto& c : cases) EXPECT_EQ(rejection_text(c.error), c.text) << c.error;
}

}  // namespace
}  // namespace tovix_lib
