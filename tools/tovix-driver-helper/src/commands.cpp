#include "commands.hpp"

#include <fmt/format.h>

#include "enumerate.hpp"

namespace tovix::driver_helper::commands {
namespace {

HelperResponse from(Result<HelperPayload> result) {
  if (!result) return HelperResponse::failure(HelperError::from(result.error()));
  return HelperResponse::success(std::move(*result));
}

// Subcommands whose work lands in a later release answer with a clear error instead of guessing.
HelperResponse not_yet_available(std::string_view subcommand) {
  return HelperResponse::failure(HelperError{
      "not_implemented", fmt::format("the `{}` subcommand is not available in this helper build yet", subcommand),
      std::nullopt});
}

struct Dispatch {
  Facilities& facilities;

  HelperResponse operator()(InspectCommand& c) const {
    auto found = enumerate::enumerate_interfaces(facilities.device_nodes, c.vid, c.pid);
    if (!found) return from(std::unexpected(found.error()));
    return from(InspectPayload{std::move(*found)});
  }
  HelperResponse operator()(StatusCommand&) const {
    return from(StatusPayload{facilities.elevation.is_elevated(), std::nullopt});
  }
  HelperResponse operator()(BindCommand&) const { return not_yet_available("bind"); }
  HelperResponse operator()(RestoreCommand&) const { return not_yet_available("restore"); }
  HelperResponse operator()(ListRecoveryPointsCommand&) const { return not_yet_available("list-recovery-points"); }
  HelperResponse operator()(EnumTempDriversCommand&) const { return not_yet_available("enum-temp-drivers"); }
  HelperResponse operator()(CleanupCommand&) const { return not_yet_available("cleanup"); }
};

}  // namespace

HelperResponse run(HelperCommand command, Facilities& facilities) {
  return std::visit(Dispatch{facilities}, command);
}

}  // namespace tovix::driver_helper::commands
