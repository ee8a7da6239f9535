#pragma once
// Test support for the HID stream: a WebSocket client on a real loopback socket that writes what the mapping
// window's page writes (the token, then binary frames), and the frame builder.

#include <sys/socket.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

namespace tovix_lib::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Bytes = std::vector<std::uint8_t>;

inline constexpr const char* kToken = "3f2c9a4e-1b7d-4c2e-9a61-0d5e8b7f6a21";

class StreamWriter {
 public:
  explicit StreamWriter(std::uint16_t port, const char* from = "127.0.0.1") {
    auto& socket = ws_.next_layer();
    socket.open(tcp::v4());
    socket.bind(tcp::endpoint(asio::ip::make_address(from), 0));
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    timeval tv{2, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  beast::error_code handshake() {
    beast::error_code e;
    ws_.handshake("127.0.0.1", "/hid", e);
    return e;
  }
  void admit(std::string_view token = kToken) {
    ASSERT_FALSE(handshake());
    text(token);
  }
  // The page's form: the token among the subprotocols of the upgrade request. The protocol the answer named, in
  // `answered`.
  beast::error_code handshake_proving(std::string_view token, std::string* answered = nullptr) {
    ws_.set_option(websocket::stream_base::decorator(
        [protocols = "tovix-hid, tovix-token." + std::string(token)](websocket::request_type& request) {
          request.set(beast::http::field::sec_websocket_protocol, protocols);
        }));
    websocket::response_type response;
    beast::error_code e;
    ws_.handshake(response, "127.0.0.1", "/hid", e);
    if (answered) *answered = std::string(response[beast::http::field::sec_websocket_protocol]);
    return e;
  }
  // Errors show in what follows (the server may cut a long message off half-way).
  void text(std::string_view message) {
    ws_.text(true);
    beast::error_code ignored;
    ws_.write(asio::buffer(message.data(), message.size()), ignored);
  }
  void binary(const Bytes& message) {
    ws_.binary(true);
    beast::error_code ignored;
    ws_.write(asio::buffer(message), ignored);
  }
  // Reads until the server closes; the close reason's code, or the error.
  beast::error_code read_until_closed() {
    beast::flat_buffer buffer;
    beast::error_code e;
    while (!e) ws_.read(buffer, e);
    return e;
  }
  websocket::stream<tcp::socket>& ws() { return ws_; }

 private:
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_{io_};
};

inline Bytes frame(std::uint8_t kind, Bytes report) {
  Bytes out = {0x4B, 1, kind, static_cast<std::uint8_t>(report.size())};
  out.insert(out.end(), report.begin(), report.end());
  return out;
}
}  // namespace tovix_lib::testing
