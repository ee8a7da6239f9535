/*
 * Answers the page's questions about the program with JSON built from compile-time constants. Each
 * handler resolves its call at once with the text from its builder; no state is kept, so calls may
 * come in any order.
 */
#include "command/app_info.hpp"

#include "tovix/base/json_write.hpp"

namespace tovix_lib::app_info {

std::string platform_capabilities_json() {
  tovix::json::Writer w;
  w.begin_object();
  w.member("platform", kPlatform);
  w.member("arch", kArch);
  w.member("needsDriverActivation", true);
  w.member("hasNativeTrafficLights", false);
  w.member("windowControls", std::string_view("custom"));
  w.member("hasTray", true);
  w.member("supportsGlobalHotkeys", true);
#ifdef __linux__
  // The page tells a refused USB or serial open as the user's missing permission where access is granted per user.
  w.member("hostOs", std::string_view("linux"));
#endif
  w.end_object();
  return w.take();
}

std::string core_info_json() {
  tovix::json::Writer w;
  w.begin_object();
  // The keys here are snake_case, unlike the camelCase ones of the capabilities; renaming one
  // changes what the page receives.
  w.member("core_version", kCoreVersion);
  w.member("helper_version_hint", kHelperVersionHint);
  w.member("platform", kPlatform);
  w.member("arch", kArch);
  w.end_object();
  return w.take();
}

// A bare JSON string, not an object: 1.2.3 becomes "1.2.3", quotes included.
std::string app_version_json(std::string_view package_version) { return tovix::json::to_text(package_version); }

void core_info(tovix::shell::Invocation call) { call.reply.resolve(core_info_json()); }

void platform_capabilities(tovix::shell::Invocation call) { call.reply.resolve(platform_capabilities_json()); }

void app_version(tovix::shell::Invocation call) { call.reply.resolve(app_version_json(kAppVersion)); }

}  // namespace tovix_lib::app_info
