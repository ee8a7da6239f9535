// The LAN upload server on 127.0.0.1 with one live upload token, for the phone-page browser test. The base-map
// upload is a fake of the test's own: it keeps nothing and answers a base map named after the upload. Writes one
// JSON line per fact on standard output: {"listening":{"port","token"}} first, then {"event":payload} for each
// "tovix://lan-upload" event and {"upload":{...}} for each upload the fake received. Ends when standard input closes.

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "basemaps/lan_server.hpp"

int main() {
  using namespace tovix_lib::lan_upload;
  std::mutex out_lock;  // one line at a time
  auto say = [&](const std::string& line) {
    std::lock_guard lock(out_lock);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
  };
  auto state = std::make_shared<LanUploadState>();
  const std::string token = "e2e-phone-token";
  state->issue(token);
  int count = 0;
  LanServerHooks hooks;
  hooks.emit_event = [&](std::string payload) { say(R"({"event":)" + payload + "}"); };
  hooks.upload = [&](PhoneUpload upload) -> tovix::Result<UploadedBaseMap> {
    const std::string id = [&] {
      std::lock_guard lock(out_lock);
      return "bm-" + std::to_string(++count);
    }();
    say(nlohmann::json{{"upload",
                        {{"name", upload.file_name},
                         {"bytes", upload.bytes.size()},
                         {"pngSignature", upload.bytes.starts_with("\x89PNG")},
                         {"source", upload.source},
                         {"language", upload.language}}}}
            .dump());
    return UploadedBaseMap{id, nlohmann::json{{"id", id}, {"name", upload.file_name}}.dump()};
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
