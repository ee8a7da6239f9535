// The floor of key_to_phone_bench: the least any program can do between a page and the phone. It serves one bare
// page whose key handler sends each key press down a WebSocket, and on the socket's own thread sends each message
// to the phone as an accessory HID event with a plain libusb_control_transfer, with nothing in between. Every
// connection has a thread of its own, so a browser's idle preconnection never holds up the page's socket.
//
//   key_to_phone_floor --hid-id N [--raised]
//
// Registers a keyboard under HID id N on the accessory on the bus (the emulated phone, when run with its bus's
// LD_PRELOAD and UMOCKDEV_DIR), prints {"port":P} once it listens on 127.0.0.1:P, and runs until it is ended.
// --raised gives its threads the priority the program gives its own hot threads. With TOVIX_HOP_STAMPS it stamps
// the message's arrival and the transfer's start and end, as the program stamps its own hops.

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <memory>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "accessory_hid.hpp"
#include "floor_args.hpp"
#include "tovix/base/hop_stamps.hpp"
#include "tovix/base/named_thread.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using tovix::hop_stamps::Hop;
using tovix::hop_stamps::stamp;

// The window's title is what the bench finds it by.
constexpr std::string_view kPage = R"(<!doctype html><meta charset="utf-8"><title>Floor</title>
<body style="margin:0;width:100vw;height:100vh;background:#222">
<script>
window.presses = [];
window.floorOpen = false;
const ws = new WebSocket('ws://' + location.host + '/ws');
ws.onopen = () => { window.floorOpen = true; };
const report = new Uint8Array([0, 0, 22, 0, 0, 0, 0, 0]);
addEventListener('keydown', (e) => {
  if (e.repeat) return;
  window.presses.push([performance.timeOrigin + e.timeStamp, performance.timeOrigin + performance.now()]);
  ws.send(report);
}, true);
</script>)";

// One connection: the page, or the page's socket, whose every message goes to the phone on this thread.
void serve(tcp::socket socket, libusb_device_handle* phone, std::uint16_t hid_id, bool raised) {
  if (raised) (void)tovix::raise_current_thread_priority();
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  beast::error_code ec;
  http::read(socket, buffer, request, ec);
  if (ec) return;
  if (!websocket::is_upgrade(request)) {
    http::response<http::string_body> page{http::status::ok, request.version()};
    page.set(http::field::content_type, "text/html");
    page.body() = std::string(kPage);
    page.prepare_payload();
    http::write(socket, page, ec);
    return;
  }
  websocket::stream<tcp::socket> ws(std::move(socket));
  ws.next_layer().set_option(tcp::no_delay(true));
  ws.accept(request, ec);
  while (!ec) {
    beast::flat_buffer message;
    ws.read(message, ec);
    if (ec) break;
    stamp(Hop::page_message);
    auto data = static_cast<unsigned char*>(message.data().data());
    stamp(Hop::transfer_start);
    const int sent = tovix_bench::send_hid_event(phone, hid_id, data, static_cast<std::uint16_t>(message.size()));
    stamp(Hop::transfer_out);
    if (sent < 0) std::fprintf(stderr, "floor: send failed: %s\n", libusb_error_name(sent));
  }
}

}  // namespace

// A bench run ends on an unexpected exception, with the runtime's report of it: nothing to recover.
// NOLINTNEXTLINE(bugprone-exception-escape)
int main(int argc, char** argv) {
  const auto [hid_id, raised] = tovix_bench::floor_args(argc, argv, "floor");
  libusb_context* context = nullptr;
  if (libusb_init(&context) < 0) return 1;
  libusb_device_handle* phone = tovix_bench::open_accessory(context, hid_id, tovix::pal::HidDeviceKind::Keyboard,
                                                            "floor");
  if (phone == nullptr) return 1;

  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  std::printf("{\"port\":%u}\n", static_cast<unsigned>(acceptor.local_endpoint().port()));
  std::fflush(stdout);
  for (;;) {
    beast::error_code ec;
    tcp::socket socket(io);
    if (acceptor.accept(socket, ec)) break;
    // The bench ends the process; a connection's thread lives as long as its browser keeps it.
    auto connection = std::make_shared<tcp::socket>(std::move(socket));
    tovix::spawn_named("floor-socket", [connection, phone, hid_id, raised] {
      serve(std::move(*connection), phone, hid_id, raised);
    }).detach();
  }
  libusb_close(phone);
  libusb_exit(context);
  return 0;
}
