#include "basemaps/lan_upload.hpp"

#include <string>

#include "app/command_args.hpp"
#include "app/dispatch.hpp"

namespace tovix_lib::lan_upload {

// Not built yet: each handler reads its arguments, then answers "not_implemented".
void lan_upload_start(tovix::shell::Invocation call) { reject_not_implemented(call); }

void lan_upload_stop(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<std::string>{"token"})) return;
  reject_not_implemented(call);
}

void lan_app_install_info(tovix::shell::Invocation call) { reject_not_implemented(call); }

void qr_code_svg(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<std::string>{"data"})) return;
  reject_not_implemented(call);
}

}  // namespace tovix_lib::lan_upload
