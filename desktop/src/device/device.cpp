/*
 * Answers the shell's commands about USB phones and serial ports. Commands that name a phone start
 * with read_target, which reads the call, looks the device up and rejects the call itself on
 * failure, so their handlers simply return. Activation and the keyboard test also pass their
 * validation events to the shell through diag_sink. Activation is journalled as well, before its
 * reply is sent.
 */
#include "device/device.hpp"

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "command/app_info.hpp"
#include "command/command_args.hpp"
#include "command/command_error.hpp"
#include "command/program_state.hpp"
#include "device/bridge_probe.hpp"
#include "device/serial_port_list.hpp"
#include "device/usb_state.hpp"
#include "tovix/base/log.hpp"
#include "tovix/pal/libusb_impl.hpp"
#include "tovix/pal/usb_json.hpp"
#include "tovix/pal/validation_flows.hpp"
#include "tovix/shell/shell.hpp"

namespace tovix_lib {

namespace pal = tovix::pal;

// Lookup failures are converted to the program's common error type, so callers can hand them
// straight to reject.
tovix::Result<pal::UsbDeviceId> find_device(std::string_view platform_id, pal::UsbEnv& env) {
  auto id = pal::libusb_impl::lookup_platform_id(platform_id, env);
  if (!id) return std::unexpected(pal::libusb_impl::to_error(id.error()));
  return std::move(*id);
}

void emit_diag(tovix::shell::Shell& shell, const pal::ValidationEvent& event) {
  // An event that cannot be delivered is logged and dropped; the validation that produced it is
  // not told and carries on.
  if (auto sent = shell.emit("tovix://diag", pal::write_validation_event(event)); !sent) {
    tovix::log::emit("tovix_lib", tovix::log::Level::warn, "emit diag event failed: " + sent.error().message, {});
  }
}

}  // namespace tovix_lib

namespace tovix_lib::device {
namespace {

using pal::libusb_impl::ActivationError;

// A validation command's state, arguments and the device they name.
template <class Args>
struct Target {
  // The two pointers refer to state held elsewhere, while the arguments and the found device are
  // the target's own values.
  UsbState* usb;
  ProgramState* program;
  Args args;
  pal::UsbDeviceId found;

  pal::UsbEnv& env() const { return usb->usb_handle->usb(); }
};

// Reads the call and looks its device up; on any failure the call is already rejected.
template <class Args>
std::optional<Target<Args>> read_target(tovix::shell::Invocation& call) {
  auto read = read_args(call, State<UsbState>{"state"}, State<ProgramState>{"state"}, Arg<Args>{"args"});
  // Nothing is rejected here because read_args has already done so. A failed device lookup, by
  // contrast, has to be rejected below.
  if (!read) return std::nullopt;
  auto& [usb, program, args] = *read;
  auto found = find_device(args.platform_id, usb->usb_handle->usb());
  if (!found) {
    reject(call.reply, found.error());
    return std::nullopt;
  }
  // The arguments are moved only now, after the lookup has used their platform_id.
  return Target<Args>{usb, program, std::move(args), std::move(*found)};
}

pal::ValidationSink diag_sink(tovix::shell::Shell& shell) {
  // The sink keeps a reference to the shell, so it must not outlive it. The handlers here pass it
  // directly into the call that uses it and do not store it.
  return [&shell](const pal::ValidationEvent& event) { emit_diag(shell, event); };
}

void journal_activation(DriverJournal& journal, const std::string& platform_id,
                        const std::expected<pal::UsbDeviceId, ActivationError>& outcome) {
  auto entry = DriverJournalEntry::fresh(DriverJournalEvent::AoaReenumerate,
                                         outcome ? JournalOutcome::Ok : JournalOutcome::Fail);
  // Only a failed entry gets a code, holding the error's display text.
  if (!outcome) entry.code = pal::libusb_impl::display_text(outcome.error());
  // This is the id given in the request, not that of the device found after activation, so
  // successes and failures are recorded under the same kind of id.
  entry.instance_id = platform_id;
  journal.append(entry);
}

}  // namespace

void enumerate_devices(tovix::shell::Invocation call) {
  auto args = read_args(call, State<UsbState>{"state"});
  if (!args) return;
  auto& [usb] = *args;
  auto devices = pal::libusb_impl::enumerate_devices(usb->usb_handle->usb());
  if (!devices) {
    // The error is written as text and parsed again because reject is given a JSON value here,
    // unlike resolve, which is given text.
    call.reply.reject(nlohmann::json::parse(tovix::json::to_text(devices.error())));
    return;
  }
  call.reply.resolve(tovix::json::to_text(*devices));
}

void check_aoa_support(tovix::shell::Invocation call) {
  auto target = read_target<HidArgs>(call);
  if (!target) return;
  // Whatever the check returns is sent as a resolved value; this handler's only rejections come
  // from read_target.
  call.reply.resolve(tovix::json::to_text(pal::check_aoa_support(target->found, target->env())));
}

void activate_aoa(tovix::shell::Invocation call) {
  auto target = read_target<ActivateArgs>(call);
  if (!target) return;
  auto outcome = pal::run_aoa_activation(target->found, pal::libusb_impl::tovix_identity(std::string(kAppVersion)),
                                         target->args.reenum_ms, target->env(), diag_sink(*call.shell));
  // Stands before the branch so that failed activations are journalled too.
  journal_activation(*target->program->driver_journal, target->args.platform_id, outcome);
  if (!outcome) {
    call.reply.reject_text(pal::libusb_impl::display_text(outcome.error()));
    return;
  }
  call.reply.resolve(tovix::json::to_text(*outcome));
}

void test_hid_keyboard(tovix::shell::Invocation call) {
  auto target = read_target<HidArgs>(call);
  if (!target) return;
  call.reply.resolve(
      tovix::json::to_text(pal::test_hid_keyboard(target->found, target->env(), diag_sink(*call.shell))));
}

// Takes no arguments and no state, so there is nothing to read or reject first.
void hid_serial_ports(tovix::shell::Invocation call) { call.reply.resolve(nlohmann::json(list_serial_ports()).dump()); }

void esp32_probe(tovix::shell::Invocation call) {
  auto args = read_args(call, Arg<std::string>{"port"});
  if (!args) return;
  auto [port] = std::move(*args);
  // The qualified name is needed: inside this namespace a plain esp32_probe would find the command
  // handler itself and hide the probe function.
  auto result = tovix_lib::esp32_probe(port);
  if (result)
    call.reply.resolve(esp32_probe_json(*result));
  else
    reject(call.reply, result.error());
}

}  // namespace tovix_lib::device
