#pragma once
// One running copy of the program per user and data folder. A later start hands its request to the copy that runs
// and ends, as desktop programs do: two copies on the same data would each refresh the one cloud session, and the
// cloud's revoking the first copy's token would leave its unsaved edits with no way to be saved.
//
//   auto claim = platform::claim_instance(app_data, "show", 10s);
//   if (claim && std::holds_alternative<platform::HandedOver>(*claim)) return 0;  // the running copy took it
//   ... else keep std::get<0>(*claim) for the program's life and, once the loop runs, listen() on it

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "tovix/base/error.hpp"

namespace tovix::platform {

// The running copy's hold on its data folder, for as long as it lives.
class InstancePlace {
 public:
  virtual ~InstancePlace() = default;
  // From now on each later start's request text reaches `on_request`, on a thread of the place's own; the start
  // that sent it ends once `on_request` has returned. Starts that came before wait for this. Once only.
  virtual Result<void> listen(std::function<void(std::string request)> on_request) = 0;
  // For the copy's end: no request is taken from now on, and later starts wait until the place is let go (this
  // object destroyed, or the process gone), then take it.
  virtual void stop_listening() = 0;
  // The place stays held through this process's exec into another program (the launcher becoming the program),
  // whose own claim then finds it already its own. This object must then never be destroyed.
  virtual void keep_through_exec() = 0;
};

// Another copy runs and took the request.
struct HandedOver {};

using InstanceClaim = std::variant<std::unique_ptr<InstancePlace>, HandedOver>;

// Claims the running copy's place in `dir` (a folder only the user may enter), or hands `request` (one line of
// text) to the copy that holds it, trying again for up to `wait` while that copy is still starting or ending.
// "instance_not_answering" when a copy holds the place all that time without taking the request;
// "instance_place_failed" with the system's text when the place cannot be made.
Result<InstanceClaim> claim_instance(const std::filesystem::path& dir, std::string_view request,
                                     std::chrono::milliseconds wait);

}  // namespace tovix::platform
