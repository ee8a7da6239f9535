// The real backend: each call is one libusb call on the process-wide context. Transfers started without waiting
// are finished by an event thread of the handle's own, started with the first of them.
#include <libusb-1.0/libusb.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "tovix/base/hop_stamps.hpp"
#include "tovix/base/log.hpp"
#include "tovix/base/named_thread.hpp"
#include "tovix/pal/usb_backend.hpp"
#include "usb_event_wait.hpp"

namespace tovix::pal {
namespace {

// The result a synchronous libusb call would have given for a finished transfer.
int transfer_result(const libusb_transfer& t) {
  switch (t.status) {
    case LIBUSB_TRANSFER_COMPLETED:
      return t.actual_length;
    case LIBUSB_TRANSFER_TIMED_OUT:
      return LIBUSB_ERROR_TIMEOUT;
    case LIBUSB_TRANSFER_STALL:
      return LIBUSB_ERROR_PIPE;
    case LIBUSB_TRANSFER_NO_DEVICE:
      return LIBUSB_ERROR_NO_DEVICE;
    case LIBUSB_TRANSFER_OVERFLOW:
      return LIBUSB_ERROR_OVERFLOW;
    case LIBUSB_TRANSFER_CANCELLED:
      return LIBUSB_ERROR_INTERRUPTED;
    case LIBUSB_TRANSFER_ERROR:
      break;
  }
  return LIBUSB_ERROR_IO;
}

// A transfer libusb gave back on another thread, for the handle's event thread to tell.
struct FinishedTransfer {
  libusb_transfer* transfer;
  int result;
};

// What a handle's transfers need of it, kept apart from the handle: a transfer that libusb does not give back by the
// time the handle is destroyed still finds it when it ends.
struct HandleCore {
  HandleCore() = default;
  HandleCore(const HandleCore&) = delete;
  HandleCore& operator=(const HandleCore&) = delete;

  libusb_context* context = nullptr;
  libusb_device_handle* handle = nullptr;
  // Held for every libusb call on the handle but the wait for its events. Recursive: a completion that starts the
  // next transfer runs inside the event handling that holds it.
  std::recursive_mutex usb_calls;
  UsbEventWait events;         // the event thread's wait for the device, and its wake-up
  std::mutex transfers_mutex;  // guards everything below
  std::condition_variable transfers_changed;
  std::set<libusb_transfer*> in_flight;  // until told, also when finished elsewhere
  std::vector<FinishedTransfer> finished_elsewhere;
  std::thread::id events_thread;  // while it runs and has not been told to stop
  bool stopping = false;
};

class LibusbHandle final : public RawHandle {
 public:
  LibusbHandle(libusb_context* context, libusb_device_handle* handle) : core_(std::make_shared<HandleCore>()) {
    core_->context = context;
    core_->handle = handle;
  }
  ~LibusbHandle() override {
    const bool drained = drain_transfers();
    stop_events();
    if (!drained) {
      // libusb still owns transfers on this handle; closing it under them would free what they use.
      tovix::log::emit("tovix_pal", tovix::log::Level::warn, "usb transfers did not end; handle left open", {});
      return;
    }
    libusb_close(core_->handle);
  }
  LibusbHandle(const LibusbHandle&) = delete;
  LibusbHandle& operator=(const LibusbHandle&) = delete;

  int control_transfer(std::uint8_t request_type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                       std::span<std::uint8_t> data, std::uint32_t timeout_ms) override {
    if (data.size() > std::numeric_limits<std::uint16_t>::max()) return LIBUSB_ERROR_INVALID_PARAM;
    std::lock_guard calls(core_->usb_calls);
    return libusb_control_transfer(core_->handle, request_type, request, value, index,
                                   data.empty() ? nullptr : data.data(), static_cast<std::uint16_t>(data.size()),
                                   timeout_ms);
  }

  int bulk_transfer(std::uint8_t endpoint, std::span<std::uint8_t> data, int& transferred,
                    std::uint32_t timeout_ms) override {
    transferred = 0;
    if (data.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return LIBUSB_ERROR_INVALID_PARAM;
    std::lock_guard calls(core_->usb_calls);
    return libusb_bulk_transfer(core_->handle, endpoint, data.data(), static_cast<int>(data.size()), &transferred,
                                timeout_ms);
  }

  int submit_control_out(std::uint8_t request_type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                         std::vector<std::uint8_t> data, std::uint32_t timeout_ms, ControlDone done) override {
    if (data.size() > std::numeric_limits<std::uint16_t>::max()) return LIBUSB_ERROR_INVALID_PARAM;
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    if (transfer == nullptr) return LIBUSB_ERROR_NO_MEM;
    // The setup packet and the data in one buffer, freed by libusb with the transfer.
    auto* buffer = static_cast<unsigned char*>(std::malloc(LIBUSB_CONTROL_SETUP_SIZE + data.size()));
    if (buffer == nullptr) {
      libusb_free_transfer(transfer);
      return LIBUSB_ERROR_NO_MEM;
    }
    libusb_fill_control_setup(buffer, request_type, request, value, index, static_cast<std::uint16_t>(data.size()));
    if (!data.empty()) std::memcpy(buffer + LIBUSB_CONTROL_SETUP_SIZE, data.data(), data.size());
    auto* pending = new Pending{core_, std::move(done)};
    libusb_fill_control_transfer(transfer, core_->handle, buffer, &on_transfer_done, pending, timeout_ms);
    transfer->flags = LIBUSB_TRANSFER_FREE_BUFFER;
    if (!start_events()) {
      delete pending;
      libusb_free_transfer(transfer);
      return LIBUSB_ERROR_NO_MEM;
    }
    // Recorded before it goes out: its completion may come on any thread that handles the context's events, at
    // once, and takes it out of the list again.
    {
      std::lock_guard lock(core_->transfers_mutex);
      core_->in_flight.insert(transfer);
    }
    int rc = 0;
    {
      std::lock_guard calls(core_->usb_calls);
      rc = libusb_submit_transfer(transfer);
    }
    tovix::hop_stamps::stamp(tovix::hop_stamps::Hop::transfer_out);
    if (rc < 0) {
      {
        std::lock_guard lock(core_->transfers_mutex);
        core_->in_flight.erase(transfer);
      }
      delete pending;
      libusb_free_transfer(transfer);
      core_->transfers_changed.notify_all();
      return rc;
    }
    core_->transfers_changed.notify_all();
    return 0;
  }

 private:
  struct Pending {
    std::shared_ptr<HandleCore> core;
    ControlDone done;
  };

  // Runs on whichever thread handles the context's events: this handle's own, or any other thread in a libusb call
  // that waits for its own transfer. Another thread runs it inside libusb's event handling, which holds libusb's
  // locks, and a completion may start the next transfer, which takes usb_calls: it would wait there on a
  // synchronous call that holds usb_calls while it waits for that very event handling to end. So a transfer
  // finished elsewhere is only noted, and the handle's event thread tells it.
  static void LIBUSB_CALL on_transfer_done(libusb_transfer* transfer) {
    HandleCore& core = *static_cast<Pending*>(transfer->user_data)->core;
    const int result = transfer_result(*transfer);
    {
      std::lock_guard lock(core.transfers_mutex);
      if (core.events_thread != std::thread::id{} && core.events_thread != std::this_thread::get_id()) {
        core.finished_elsewhere.push_back({transfer, result});
        core.events.wake();
        return;
      }
    }
    tell(transfer, result);
  }

  // Gives a finished transfer's result to its caller, then frees it.
  static void tell(libusb_transfer* transfer, int result) {
    auto* pending = static_cast<Pending*>(transfer->user_data);
    std::shared_ptr<HandleCore> core = std::move(pending->core);
    ControlDone done = std::move(pending->done);
    delete pending;
    // Told before it leaves the list, so a handle being destroyed has heard of every transfer first, and a next
    // transfer started from here keeps the event thread going.
    try {
      done(result);
    } catch (...) {
      tovix::log::emit("tovix_pal", tovix::log::Level::warn, "usb transfer completion threw", {});
    }
    {
      std::lock_guard lock(core->transfers_mutex);
      core->in_flight.erase(transfer);
    }
    libusb_free_transfer(transfer);
    core->transfers_changed.notify_all();
  }

  // False when the handle cannot wake its event thread, or the system gives it none, without which a transfer
  // finished elsewhere is never told.
  bool start_events() {
    std::lock_guard lock(events_mutex_);
    if (events_thread_.joinable()) return true;
    if (!core_->events.usable()) return false;
    try {
      events_thread_ = tovix::spawn_named("usb-events", [core = core_] { run_events(*core); });
    } catch (const std::system_error&) {
      return false;  // the system has no thread for it: no transfer can be told, none goes out
    }
    // Known before the first transfer goes out: nothing of this handle finishes before that.
    std::lock_guard transfers(core_->transfers_mutex);
    core_->events_thread = events_thread_.get_id();
    return true;
  }

  // Tells, outside every lock, the transfers another thread took from libusb.
  static void tell_finished_elsewhere(HandleCore& core) {
    std::vector<FinishedTransfer> finished;
    {
      std::lock_guard lock(core.transfers_mutex);
      finished.swap(core.finished_elsewhere);
    }
    for (const FinishedTransfer& f : finished) tell(f.transfer, f.result);
  }

  // Finishes transfers while any are out, until the handle stops it. The wait for the device (UsbEventWait) runs
  // outside every lock, so a new transfer is submitted at once; only the short reaping that
  // follows holds usb_calls. The emulated bus of the tests takes a handle's calls one thread at a time, which
  // this keeps too.
  static void run_events(HandleCore& core) {
    // A finished transfer frees its place for the next report only once this thread has run.
    const tovix::ThreadPriority priority = tovix::raise_current_thread_priority();
    tovix::log::emit("tovix_pal", tovix::log::Level::info, "usb event thread up",
                     {{"priority", tovix::priority_name(priority)}});
    for (;;) {
      {
        std::unique_lock lock(core.transfers_mutex);
        core.transfers_changed.wait(lock, [&] { return core.stopping || !core.in_flight.empty(); });
        // The handle has waited for its transfers as long as it will; those still out are left to libusb.
        if (core.stopping) return;
      }
      // Only when woken: the usual round, a transfer of ours finished here, costs no more than it did.
      if (core.events.wait(core.context)) tell_finished_elsewhere(core);
      std::lock_guard calls(core.usb_calls);
      timeval now{0, 0};
      libusb_handle_events_timeout_completed(core.context, &now, nullptr);
    }
  }

  void stop_events() {
    {
      std::lock_guard lock(events_mutex_);
      if (!events_thread_.joinable()) return;
      {
        std::lock_guard transfers(core_->transfers_mutex);
        core_->stopping = true;
      }
      core_->transfers_changed.notify_all();
      events_thread_.join();
    }
    // No event thread from here on: a transfer libusb still gives back is told where it finishes, and those
    // already noted are told now.
    {
      std::lock_guard transfers(core_->transfers_mutex);
      core_->events_thread = std::thread::id{};
    }
    tell_finished_elsewhere(*core_);
  }

  // Cancels what is still out and waits for libusb to hand every transfer back; false when it did not in time.
  bool drain_transfers() {
    {
      std::lock_guard calls(core_->usb_calls);
      std::lock_guard lock(core_->transfers_mutex);
      for (libusb_transfer* transfer : core_->in_flight) (void)libusb_cancel_transfer(transfer);
    }
    std::unique_lock lock(core_->transfers_mutex);
    // Every transfer carries its own time-out, after which libusb ends it.
    return core_->transfers_changed.wait_for(lock, std::chrono::seconds(3), [&] { return core_->in_flight.empty(); });
  }

  std::shared_ptr<HandleCore> core_;
  std::mutex events_mutex_;  // guards events_thread_'s start and stop
  std::thread events_thread_;
};

class LibusbDeviceList final : public RawDeviceList {
 public:
  LibusbDeviceList(libusb_context* context, libusb_device** list, std::size_t size)
      : context_(context), list_(list), size_(size) {}
  ~LibusbDeviceList() override { libusb_free_device_list(list_, 1); }
  LibusbDeviceList(const LibusbDeviceList&) = delete;
  LibusbDeviceList& operator=(const LibusbDeviceList&) = delete;

  std::size_t size() const override { return size_; }
  std::uint8_t bus_number(std::size_t i) const override { return libusb_get_bus_number(list_[i]); }
  std::uint8_t address(std::size_t i) const override { return libusb_get_device_address(list_[i]); }

  std::vector<std::uint8_t> port_numbers(std::size_t i) const override {
    std::uint8_t ports[7];
    const int count = libusb_get_port_numbers(list_[i], ports, 7);
    if (count <= 0) return {};
    return {ports, ports + count};
  }

  std::expected<RawDeviceDescriptor, int> device_descriptor(std::size_t i) const override {
    libusb_device_descriptor d{};
    if (const int rc = libusb_get_device_descriptor(list_[i], &d); rc < 0) return std::unexpected(rc);
    return RawDeviceDescriptor{d.idVendor, d.idProduct, d.bcdDevice, d.iManufacturer, d.iProduct, d.iSerialNumber};
  }

  std::expected<std::vector<RawInterface>, int> active_config_interfaces(std::size_t i) const override {
    libusb_config_descriptor* config = nullptr;
    if (const int rc = libusb_get_active_config_descriptor(list_[i], &config); rc < 0) return std::unexpected(rc);
    std::vector<RawInterface> out;
    for (int n = 0; n < config->bNumInterfaces; ++n) {
      const libusb_interface& iface = config->interface[n];
      for (int a = 0; a < iface.num_altsetting; ++a) {
        const libusb_interface_descriptor& alt = iface.altsetting[a];
        out.push_back({alt.bInterfaceNumber, alt.bAlternateSetting, alt.bInterfaceClass, alt.bInterfaceSubClass,
                       alt.bInterfaceProtocol});
      }
    }
    libusb_free_config_descriptor(config);
    return out;
  }

  std::expected<std::unique_ptr<RawHandle>, int> open(std::size_t i) override {
    libusb_device_handle* handle = nullptr;
    if (const int rc = libusb_open(list_[i], &handle); rc < 0) return std::unexpected(rc);
    return std::make_unique<LibusbHandle>(context_, handle);
  }

 private:
  libusb_context* context_;
  libusb_device** list_;
  std::size_t size_;
};

// The context is made at the first use, and made again at each later use while it cannot be (libusb starts a thread
// for its events, which a system out of threads refuses): USB comes up as soon as the system lets it, and the log
// says when it could not and when it did.
class LibusbBackend final : public UsbBackend {
 public:
  // The context lives as long as the process; tearing it down at exit would race other threads' handles.

  std::expected<std::unique_ptr<RawDeviceList>, int> device_list() override {
    libusb_context* context = nullptr;
    if (const int rc = started(context); rc < 0) return std::unexpected(rc);
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    if (count < 0) return std::unexpected(static_cast<int>(count));
    return std::make_unique<LibusbDeviceList>(context, list, static_cast<std::size_t>(count));
  }

 private:
  int started(libusb_context*& context) {
    std::lock_guard held(init_lock_);
    if (context_ == nullptr) {
      const int rc = libusb_init(&context_);
      if (rc < 0) {
        context_ = nullptr;
        if (!failed_)
          tovix::log::emit("tovix_pal", tovix::log::Level::err,
                           std::string("the USB library cannot start (") + libusb_error_name(rc) +
                               "); it is tried again at each use",
                           {});
        failed_ = true;
        return rc;
      }
      if (failed_) tovix::log::emit("tovix_pal", tovix::log::Level::info, "the USB library started", {});
    }
    context = context_;
    return 0;
  }

  std::mutex init_lock_;  // guards context_ and failed_
  libusb_context* context_ = nullptr;
  bool failed_ = false;  // a start failed, and has been told
};

}  // namespace

UsbBackend& libusb_backend() {
  static auto* backend = new LibusbBackend();  // never destroyed, see above
  return *backend;
}

}  // namespace tovix::pal
