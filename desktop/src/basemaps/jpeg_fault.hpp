#pragma once
// How libjpeg's faults reach us: its error handler formats the message and jumps back to the setjmp of the codec
// call, which then returns the message as the decoder's or encoder's error text.

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace tovix_lib::basemaps {

struct JpegFault {
  jpeg_error_mgr manager;  // first, so the codec's error pointer is a pointer to the whole fault
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX + 8];

  // Points the codec's error handling here; the codec's calls must then run under setjmp(jump).
  jpeg_error_mgr* install() {
    jpeg_error_mgr* errors = jpeg_std_error(&manager);
    manager.error_exit = &JpegFault::exit;
    return errors;
  }

  // Formats "JPEG: " and the codec's message, and jumps.
  [[noreturn]] static void exit(j_common_ptr codec) {
    auto* fault = reinterpret_cast<JpegFault*>(codec->err);
    char text[JMSG_LENGTH_MAX];
    codec->err->format_message(codec, text);
    std::snprintf(fault->message, sizeof fault->message, "JPEG: %s", text);
    std::longjmp(fault->jump, 1);
  }
};

}  // namespace tovix_lib::basemaps
