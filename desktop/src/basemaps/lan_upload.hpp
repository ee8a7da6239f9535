#pragma once
// The LAN upload commands, and the start of the server with the program's hooks: events to every window, the
// session-replaced notice, the trusted phone's secret from the trust store and the APK's place.

#include <cstdint>
#include <memory>
#include <string_view>

#include "basemaps/lan_server.hpp"
#include "basemaps/lan_upload_state.hpp"
#include "tovix/core/api/client.hpp"
#include "tovix/shell/invocation.hpp"
#include "tovix/shell/shell.hpp"

namespace tovix_lib::lan_upload {

// The program's base-map upload for the server: the picture through the cloud client into the base maps, answered
// with the new map's id and its detail record; a failure keeps the cloud's (or the local check's) code.
BaseMapUploader cloud_uploader(std::shared_ptr<tovix::api::ApiClient> api);

// Starts the server on all addresses (phones on the network reach it) with the program's hooks and `upload` for
// the base-map upload; the caller manages `state` for the commands and keeps the server for the process's life.
// `spawn` starts the server's threads (empty: tovix::spawn_named).
tovix::Result<std::unique_ptr<LanUploadServer>> start_program_server(tovix::shell::Shell& shell,
                                                                     std::shared_ptr<LanUploadState> state,
                                                                     BaseMapUploader upload, std::uint16_t port,
                                                                     tovix::ThreadStarter spawn = {});

// Command handlers.
void lan_upload_start(tovix::shell::Invocation call);
void lan_upload_stop(tovix::shell::Invocation call);
void lan_app_install_info(tovix::shell::Invocation call);
void qr_code_svg(tovix::shell::Invocation call);

}  // namespace tovix_lib::lan_upload
