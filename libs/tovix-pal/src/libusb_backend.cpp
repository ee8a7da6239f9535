// The real backend: each call is one libusb call on the process-wide context. Transfers started without waiting
// are finished by an event thread of the handle's own, started with the first of them.
#include <libusb-1.0/libusb.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <poll.h>

#include "tovix/base/log.hpp"
#include "tovix/base/named_thread.hpp"
#include "tovix/pal/usb_backend.hpp"

namespace tovix::pal {
namespace {

// The result a synchronous libusb call would have given for a finished transfer.
int transfer_result(const libusb_transfer& t) {
  switch (t.status) {
    case LIBUSB_TRANSFER_COMPLETED: return t.actual_length;
    case LIBUSB_TRANSFER_TIMED_OUT: return LIBUSB_ERROR_TIMEOUT;
    case LIBUSB_TRANSFER_STALL: return LIBUSB_ERROR_PIPE;
    case LIBUSB_TRANSFER_NO_DEVICE: return LIBUSB_ERROR_NO_DEVICE;
    case LIBUSB_TRANSFER_OVERFLOW: return LIBUSB_ERROR_OVERFLOW;
    case LIBUSB_TRANSFER_CANCELLED: return LIBUSB_ERROR_INTERRUPTED;
    case LIBUSB_TRANSFER_ERROR: break;
  }
  return LIBUSB_ERROR_IO;
}

class LibusbHandle final : public RawHandle {
 public:
  LibusbHandle(libusb_context* context, libusb_device_handle* handle) : context_(context), handle_(handle) {}
  ~LibusbHandle() override {
    const bool drained = drain_transfers();
    stop_events();
    if (!drained) {
      // libusb still owns transfers on this handle; closing it under them would free what they use.
      tovix::log::emit("tovix_pal", tovix::log::Level::warn, "usb transfers did not end; handle left open", {});
      return;
    }
    libusb_close(handle_);
  }
  LibusbHandle(const LibusbHandle&) = delete;
  LibusbHandle& operator=(const LibusbHandle&) = delete;

  int control_transfer(std::uint8_t request_type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                       std::span<std::uint8_t> data, std::uint32_t timeout_ms) override {
    if (data.size() > std::numeric_limits<std::uint16_t>::max()) return LIBUSB_ERROR_INVALID_PARAM;
    std::lock_guard calls(usb_calls_mutex_);
    return libusb_control_transfer(handle_, request_type, request, value, index, data.empty() ? nullptr : data.data(),
                                   static_cast<std::uint16_t>(data.size()), timeout_ms);
  }

  int bulk_transfer(std::uint8_t endpoint, std::span<std::uint8_t> data, int& transferred,
                    std::uint32_t timeout_ms) override {
    transferred = 0;
    if (data.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return LIBUSB_ERROR_INVALID_PARAM;
    std::lock_guard calls(usb_calls_mutex_);
    return libusb_bulk_transfer(handle_, endpoint, data.data(), static_cast<int>(data.size()), &transferred,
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
    auto* pending = new Pending{this, std::move(done)};
    libusb_fill_control_transfer(transfer, handle_, buffer, &LibusbHandle::on_transfer_done, pending, timeout_ms);
    transfer->flags = LIBUSB_TRANSFER_FREE_BUFFER;
    start_events();
    {
      std::lock_guard calls(usb_calls_mutex_);
      const int rc = libusb_submit_transfer(transfer);
      if (rc < 0) {
        delete pending;
        libusb_free_transfer(transfer);
        return rc;
      }
      std::lock_guard lock(transfers_mutex_);
      in_flight_.insert(transfer);
    }
    transfers_changed_.notify_all();
    return 0;
  }

 private:
  struct Pending {
    LibusbHandle* owner;
    ControlDone done;
  };

  // Runs on the thread that handles events, with usb_calls_mutex_ held.
  static void LIBUSB_CALL on_transfer_done(libusb_transfer* transfer) {
    auto* pending = static_cast<Pending*>(transfer->user_data);
    const int result = transfer_result(*transfer);
    LibusbHandle* owner = pending->owner;
    ControlDone done = std::move(pending->done);
    delete pending;
    // Told before the count goes down, so a handle being destroyed has heard of every transfer first.
    try {
      done(result);
    } catch (...) {
      tovix::log::emit("tovix_pal", tovix::log::Level::warn, "usb transfer completion threw", {});
    }
    {
      std::lock_guard lock(owner->transfers_mutex_);
      owner->in_flight_.erase(transfer);
    }
    libusb_free_transfer(transfer);
    owner->transfers_changed_.notify_all();
  }

  void start_events() {
    std::lock_guard lock(events_mutex_);
    if (events_thread_.joinable()) return;
    events_thread_ = tovix::spawn_named("usb-events", [this] { run_events(); });
  }

  // Finishes transfers while any are out. The wait for the device is a poll on libusb's descriptors outside every
  // lock, so a new transfer is submitted at once; only the short reaping that follows holds usb_calls_mutex_. The
  // emulated bus of the tests takes its calls one thread at a time, which this keeps too.
  void run_events() {
    // A finished transfer frees its place for the next report only once this thread has run.
    const tovix::ThreadPriority priority = tovix::raise_current_thread_priority();
    tovix::log::emit("tovix_pal", tovix::log::Level::info, "usb event thread up",
                     {{"priority", tovix::priority_name(priority)}});
    for (;;) {
      {
        std::unique_lock lock(transfers_mutex_);
        transfers_changed_.wait(lock, [&] { return stopping_ || !in_flight_.empty(); });
        if (stopping_ && in_flight_.empty()) return;
      }
      const libusb_pollfd** fds = libusb_get_pollfds(context_);
      std::vector<pollfd> polled;
      for (std::size_t i = 0; fds != nullptr && fds[i] != nullptr; ++i) polled.push_back({fds[i]->fd, fds[i]->events, 0});
      libusb_free_pollfds(fds);
      // A transfer's time-out is libusb's timer descriptor among these; 100 ms bounds the wait in any case.
      (void)::poll(polled.data(), polled.size(), 100);
      std::lock_guard calls(usb_calls_mutex_);
      timeval now{0, 0};
      libusb_handle_events_timeout_completed(context_, &now, nullptr);
    }
  }

  void stop_events() {
    std::lock_guard lock(events_mutex_);
    if (!events_thread_.joinable()) return;
    {
      std::lock_guard transfers(transfers_mutex_);
      stopping_ = true;
    }
    transfers_changed_.notify_all();
    events_thread_.join();
  }

  // Cancels what is still out and waits for libusb to hand every transfer back; false when it did not in time.
  bool drain_transfers() {
    {
      std::lock_guard calls(usb_calls_mutex_);
      std::lock_guard lock(transfers_mutex_);
      for (libusb_transfer* transfer : in_flight_) (void)libusb_cancel_transfer(transfer);
    }
    std::unique_lock lock(transfers_mutex_);
    // Every transfer carries its own time-out, after which libusb ends it.
    return transfers_changed_.wait_for(lock, std::chrono::seconds(3), [&] { return in_flight_.empty(); });
  }

  libusb_context* context_;
  libusb_device_handle* handle_;
  std::mutex usb_calls_mutex_;  // held for every libusb call on the handle but the wait for its events
  std::mutex transfers_mutex_;  // guards in_flight_ and stopping_
  std::condition_variable transfers_changed_;
  std::set<libusb_transfer*> in_flight_;
  bool stopping_ = false;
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

class LibusbBackend final : public UsbBackend {
 public:
  LibusbBackend() : init_rc_(libusb_init(&context_)) {}
  // The context lives as long as the process; tearing it down at exit would race other threads' handles.

  std::expected<std::unique_ptr<RawDeviceList>, int> device_list() override {
    if (init_rc_ < 0) return std::unexpected(init_rc_);
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context_, &list);
    if (count < 0) return std::unexpected(static_cast<int>(count));
    return std::make_unique<LibusbDeviceList>(context_, list, static_cast<std::size_t>(count));
  }

 private:
  libusb_context* context_ = nullptr;
  int init_rc_;
};

}  // namespace

UsbBackend& libusb_backend() {
  static auto* backend = new LibusbBackend();  // never destroyed, see above
  return *backend;
}

}  // namespace tovix::pal
