/*
 * Records the time, hop and thread of each stamp in a memory-mapped file used as a ring, if
 * TOVIX_HOP_STAMPS names one. The first stamp creates and maps the file; each stamp then takes a
 * slot number from an atomic counter in the file's head and fills that slot without a lock. With
 * no mapping, stamp does nothing.
 */
#include "tovix/base/hop_stamps.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace tovix::hop_stamps {
namespace {

struct Record {
  std::int64_t wall_ns;
  std::uint32_t hop;
  std::uint32_t thread;
};
// The file's size is computed from kRecordBytes but slots are indexed by the size of Record, so
// the two must agree.
static_assert(sizeof(Record) == kRecordBytes);

// The mapped file, or null when no stamps are asked for (or the file cannot be made).
unsigned char* open_file() {
  const char* path = std::getenv("TOVIX_HOP_STAMPS");
  if (path == nullptr || *path == '\0') return nullptr;
  const int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return nullptr;
  const std::size_t size = kHeadBytes + std::size_t{kCapacity} * kRecordBytes;
  void* mapped = MAP_FAILED;
  // Growing the emptied file fills it with zeros, so the count starts at 0. The mapping outlives
  // the descriptor closed below.
  if (::ftruncate(fd, static_cast<off_t>(size)) == 0)
    mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (mapped == MAP_FAILED) return nullptr;
  auto* base = static_cast<unsigned char*>(mapped);
  std::memcpy(base, "TVXHOPS1", 8);
  return base;
}

unsigned char* file() {
  // Set up once, even when threads race to the first stamp; a failure is kept too and not tried
  // again.
  static unsigned char* const mapped = open_file();
  return mapped;
}

}  // namespace

void stamp(Hop hop) noexcept {
  unsigned char* base = file();
  if (base == nullptr) return;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // The thread number is fetched once per thread, which saves a system call on later stamps.
  static thread_local const auto thread = static_cast<std::uint32_t>(::syscall(SYS_gettid));
  // The count sits 8-aligned in a page-aligned mapping, and nothing else writes it.
  auto* count = reinterpret_cast<std::atomic<std::uint64_t>*>(base + 8);
  const std::uint64_t n = count->fetch_add(1, std::memory_order_relaxed);
  // The count keeps growing while the slots wrap: n equal to kCapacity lands in slot 0 and
  // overwrites the oldest record.
  auto* record = reinterpret_cast<Record*>(base + kHeadBytes) + (n % kCapacity);
  *record = Record{std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec, static_cast<std::uint32_t>(hop), thread};
}

}  // namespace tovix::hop_stamps
