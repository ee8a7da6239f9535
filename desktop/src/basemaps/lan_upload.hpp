#pragma once
// The local-network upload server: the phone's upload page, upload tokens, the companion app download and QR codes.

#include "tovix/shell/invocation.hpp"

namespace tovix_lib::lan_upload {

// Command handlers.
void lan_upload_start(tovix::shell::Invocation call);
void lan_upload_stop(tovix::shell::Invocation call);
void lan_app_install_info(tovix::shell::Invocation call);
void qr_code_svg(tovix::shell::Invocation call);

}  // namespace tovix_lib::lan_upload
