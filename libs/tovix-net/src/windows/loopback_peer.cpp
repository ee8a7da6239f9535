// The owner of a loopback peer on Windows: the IP helper's TCP table names the process that owns each socket, and
// that process's token names its user.

#include "tovix/net/loopback_peer.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <iphlpapi.h>

#include <cstring>
#include <optional>
#include <vector>

namespace tovix::net {
namespace {

namespace ip = boost::asio::ip;

// The table of `family`'s TCP sockets with their owners, read whole (it may grow between the two calls).
template <class Table>
std::optional<std::vector<std::byte>> tcp_table(ULONG family) {
  std::vector<std::byte> space(sizeof(Table));
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = static_cast<DWORD>(space.size());
    const DWORD status = GetExtendedTcpTable(space.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_ALL, 0);
    if (status == NO_ERROR) return space;
    if (status != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
    space.resize(size + 16 * sizeof(MIB_TCP6ROW_OWNER_PID));
  }
  return std::nullopt;
}

// The table's ports are in network order in the low two bytes of a DWORD.
bool same_port(DWORD table_port, unsigned short port) { return ntohs(static_cast<u_short>(table_port)) == port; }

std::optional<DWORD> owner_v4(const ip::tcp::endpoint& ours, const ip::tcp::endpoint& peer) {
  auto space = tcp_table<MIB_TCPTABLE_OWNER_PID>(AF_INET);
  if (!space) return std::nullopt;
  const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(space->data());
  const auto peer_bytes = peer.address().to_v4().to_bytes();
  const auto our_bytes = ours.address().to_v4().to_bytes();
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = table->table[i];
    if (std::memcmp(&row.dwLocalAddr, peer_bytes.data(), 4) == 0 && same_port(row.dwLocalPort, peer.port()) &&
        std::memcmp(&row.dwRemoteAddr, our_bytes.data(), 4) == 0 && same_port(row.dwRemotePort, ours.port()))
      return row.dwOwningPid;
  }
  return std::nullopt;
}

// A v6 socket's ends; an IPv4 end of a dual-stack socket stands there in its mapped form.
std::optional<DWORD> owner_v6(const ip::tcp::endpoint& ours, const ip::tcp::endpoint& peer) {
  auto space = tcp_table<MIB_TCP6TABLE_OWNER_PID>(AF_INET6);
  if (!space) return std::nullopt;
  const auto as_v6 = [](const ip::address& address) {
    return address.is_v6() ? address.to_v6() : ip::make_address_v6(ip::v4_mapped, address.to_v4());
  };
  const auto peer_bytes = as_v6(peer.address()).to_bytes();
  const auto our_bytes = as_v6(ours.address()).to_bytes();
  const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(space->data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCP6ROW_OWNER_PID& row = table->table[i];
    if (std::memcmp(row.ucLocalAddr, peer_bytes.data(), 16) == 0 && same_port(row.dwLocalPort, peer.port()) &&
        std::memcmp(row.ucRemoteAddr, our_bytes.data(), 16) == 0 && same_port(row.dwRemotePort, ours.port()))
      return row.dwOwningPid;
  }
  return std::nullopt;
}

// The user of a process's token, as a SID's bytes; none when the process cannot be asked (another user's).
std::optional<std::vector<std::byte>> user_of(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return std::nullopt;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<std::byte> space(size);
  std::optional<std::vector<std::byte>> sid;
  if (size != 0 && GetTokenInformation(token, TokenUser, space.data(), size, &size)) {
    const PSID user = reinterpret_cast<const TOKEN_USER*>(space.data())->User.Sid;
    const auto* first = static_cast<const std::byte*>(user);
    sid.emplace(first, first + GetLengthSid(user));
  }
  CloseHandle(token);
  return sid;
}

}  // namespace

bool peer_is_our_user(const ip::tcp::endpoint& ours, const ip::tcp::endpoint& peer) {
  if (ours.address().is_v4() != peer.address().is_v4()) return false;
  std::optional<DWORD> pid = ours.address().is_v4() ? owner_v4(ours, peer) : owner_v6(ours, peer);
  if (!pid && ours.address().is_v4()) pid = owner_v6(ours, peer);
  if (!pid) return false;
  if (*pid == GetCurrentProcessId()) return true;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *pid);
  if (process == nullptr) return false;
  const auto theirs = user_of(process);
  CloseHandle(process);
  const auto mine = user_of(GetCurrentProcess());
  return theirs && mine && *theirs == *mine;
}

}  // namespace tovix::net
