// The LAN upload server on 127.0.0.1 with one live upload token and the program's own base-map upload, signed in
// anonymously to the cloud service at the base URL given as the only argument (the test's fake cloud). Writes one
// JSON line per fact on standard output: {"listening":{"port","token"}} first, then {"event":payload} for each
// "tovix://lan-upload" event and {"upload":{...}} for what each upload handed to the cloud upload. Ends when
// standard input closes.

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "app/lib.hpp"
#include "basemaps/lan_server.hpp"
#include "basemaps/lan_upload.hpp"
#include "tovix/platform/fake/memory_credential_store.hpp"

namespace {

std::shared_ptr<tovix::api::ApiClient> signed_in_client(const std::string& base_url) {
  auto env = [base_url](const std::string& name) -> std::optional<std::string> {
    if (name == "TOVIX_API_BASE_URL") return base_url;
    return std::nullopt;
  };
  auto api = tovix_lib::build_api_client(env, tovix::platform::make_memory_credential_store());
  if (!api) return nullptr;
  if (auto session = (*api)->create_anonymous_session("zh-CN"); !session) {
    std::fprintf(stderr, "sign-in failed: %s\n", session.error().code.c_str());
    return nullptr;
  }
  return *api;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tovix_lib::lan_upload;
  if (argc != 2) {
    std::fprintf(stderr, "usage: lan_upload_host CLOUD_BASE_URL\n");
    return 2;
  }
  auto api = signed_in_client(argv[1]);
  if (!api) return 1;
  std::mutex out_lock;  // one line at a time
  auto say = [&](const std::string& line) {
    std::lock_guard lock(out_lock);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
  };
  auto state = std::make_shared<LanUploadState>();
  const std::string token = "e2e-phone-token";
  state->issue(token);
  LanServerHooks hooks;
  hooks.emit_event = [&](const std::string& payload) { say(R"({"event":)" + payload + "}"); };
  hooks.upload = [&, cloud = cloud_uploader(api)](PhoneUpload upload) {
    say(nlohmann::json{{"upload",
                        {{"name", upload.file_name},
                         {"bytes", upload.bytes.size()},
                         {"pngSignature", upload.bytes.starts_with("\x89PNG")},
                         {"source", upload.source},
                         {"language", upload.language}}}}
            .dump());
    return cloud(std::move(upload));
  };
  auto server = LanUploadServer::start(state, hooks, "127.0.0.1", 0);
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().message.c_str());
    return 1;
  }
  say(nlohmann::json{{"listening", {{"port", (*server)->port()}, {"token", token}}}}.dump());
  for (std::string ignored; std::getline(std::cin, ignored);) {
  }
  (*server)->stop();
  return 0;
}
