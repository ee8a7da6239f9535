/*
 * Turns a parsed subcommand into a HelperResponse. std::visit picks the handler by the variant's
 * type, the handler calls the matching operation with the shared facilities, and the result
 * becomes a success or failure answer. A new alternative in HelperCommand does not compile until
 * Dispatch can take it.
 */
#include "commands.hpp"

#include "bind.hpp"
#include "enumerate.hpp"
#include "restore.hpp"
#include "temp_drivers.hpp"

namespace tovix::driver_helper::commands {
namespace {

template <class Payload>
HelperResponse from(std::expected<Payload, HelperError> result) {
  if (!result) return HelperResponse::failure(std::move(result.error()));
  return HelperResponse::success(std::move(*result));
}

struct Dispatch {
  Facilities& facilities;

  HelperResponse operator()(InspectCommand& c) const {
    auto found = enumerate::enumerate_interfaces(facilities.device_nodes, c.vid, c.pid);
    // This error is converted to a HelperError first, so the result cannot go through from().
    if (!found) return HelperResponse::failure(HelperError::from(found.error()));
    return HelperResponse::success(InspectPayload{std::move(*found)});
  }
  HelperResponse operator()(StatusCommand&) const {
    return HelperResponse::success(StatusPayload{facilities.elevation.is_elevated(), std::nullopt});
  }
  HelperResponse operator()(BindCommand& c) const { return from(bind::run_bind(c, facilities)); }
  HelperResponse operator()(RestoreCommand& c) const { return from(restore(c, facilities)); }
  HelperResponse operator()(ListRecoveryPointsCommand& c) const { return from(list_recovery_points(c.state_dir)); }
  HelperResponse operator()(EnumTempDriversCommand&) const {
    auto listed = enum_temp_drivers(facilities);
    if (!listed) return HelperResponse::failure(std::move(listed.error()));
    TempDriversPayload payload;
    // The listing may hold other drivers too; only those marked `is_tovix` reach the answer.
    for (auto& d : *listed) {
      if (d.is_tovix) payload.drivers.push_back(std::move(d));
    }
    return HelperResponse::success(std::move(payload));
  }
  HelperResponse operator()(CleanupCommand& c) const { return from(cleanup(c, facilities)); }
};

}  // namespace

// Handlers take non-const references, which bind to this by-value copy.
HelperResponse run(HelperCommand command, Facilities& facilities) { return std::visit(Dispatch{facilities}, command); }

}  // namespace tovix::driver_helper::commands
