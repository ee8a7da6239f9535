/*
 * Runs two cloud requests through session::run_cloud_call, which gets the call and the work to do.
 * Resolving an install plan also writes to the driver journal, from the work itself on success and
 * from a separate error callback on failure. Subscribing to a notice hands over no such callback
 * and writes no journal line here.
 */
#include "drivers/drivers.hpp"

#include <memory>
#include <utility>

#include "account/session.hpp"
#include "account/cloud_state.hpp"
#include "command/command_args.hpp"
#include "command/program_state.hpp"
#include "drivers/install_plan.hpp"
#include "tovix/base/json_write.hpp"

namespace tovix_lib::drivers {
namespace {

// Only for plans that were resolved, so the outcome is fixed to Ok; a failure has no plan to copy
// from and builds its entry by hand.
DriverJournalEntry plan_entry(DriverJournalEvent event, const InstallPlan& plan) {
  DriverJournalEntry entry = DriverJournalEntry::fresh(event, JournalOutcome::Ok);
  entry.package_source = plan.source;
  entry.package_key = plan.package_key;
  entry.hardware_id = plan.target_hardware_id;
  entry.instance_id = plan.interface.instance_id;
  return entry;
}

}  // namespace

void driver_resolve_install_plan(tovix::shell::Invocation call) {
  auto args = read_args(call, State<ProgramState>{"state"}, State<CloudState>{"state"}, Arg<ResolvePlanArgs>{"args"});
  if (!args) return;
  auto& [program, cloud, plan_args] = *args;
  std::shared_ptr<DriverJournal> journal = program->driver_journal;
  // Copied before plan_args is moved into the work below, because the error callback needs the id
  // as well.
  const std::string instance_id = plan_args.instance_id;
  session::run_cloud_call(
      std::move(call),
      [api = cloud->api, journal, plan_args = std::move(plan_args)]() -> session::CloudOutcome {
        auto plan = resolve_install_plan(*api, plan_args.dossier, plan_args.instance_id, plan_args.current_inf,
                                         plan_args.language);
        if (!plan) return std::unexpected(std::move(plan.error()));
        // One good resolution gives two journal lines with the same package and device fields,
        // first the lookup and then the package check.
        journal->append(plan_entry(DriverJournalEvent::DriverLookup, *plan));
        journal->append(plan_entry(DriverJournalEvent::PackageVerify, *plan));
        return write_install_plan(*plan);
      },
      [journal, instance_id](const tovix::api::ApiError& error) {
        // A failure gives a single lookup line, holding the error code and the instance id that
        // was asked for.
        DriverJournalEntry entry = DriverJournalEntry::fresh(DriverJournalEvent::DriverLookup, JournalOutcome::Fail);
        entry.code = error.code;
        entry.instance_id = instance_id;
        journal->append(entry);
      });
}

void driver_subscribe_notification(tovix::shell::Invocation call) {
  auto args = read_args(call, State<CloudState>{"state"}, Arg<SubscribeArgs>{"args"});
  if (!args) return;
  auto& [cloud, subscribe] = *args;
  session::run_cloud_call(
      std::move(call), [api = cloud->api, subscribe = std::move(subscribe)]() -> session::CloudOutcome {
        // The language is passed twice, once inside the request and once as the call's own
        // argument.
        auto status = api->subscribe_driver_notification(
            {subscribe.package_key, subscribe.request_id, subscribe.email, subscribe.language, subscribe.device_label},
            subscribe.language);
        if (!status) return std::unexpected(std::move(status.error()));
        tovix::json::Writer w;
        w.begin_object();
        w.member("status", *status);
        w.end_object();
        return w.take();
      });
}

}  // namespace tovix_lib::drivers
