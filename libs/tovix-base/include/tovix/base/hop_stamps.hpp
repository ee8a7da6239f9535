#pragma once
// Wall-clock stamps at the hops of an input's way to the phone, for the benches that measure that way beside its
// floor. When the variable TOVIX_HOP_STAMPS names a file at the first stamp, every stamp is one record in that file,
// mapped into memory, so a bench reads them while the program runs and puts each beside the press or motion it
// belongs to by its time. Otherwise a stamp costs the test of one flag. Stamps are never read by the program.
//
// The file: a 64-byte head (the text "TVXHOPS1", then the little-endian 64-bit count of records written so far),
// then records of 16 bytes: the wall-clock time in nanoseconds since 1970 (64-bit), the hop (32-bit) and the
// writing thread's system id (32-bit). Past its capacity the file is written round again from its first record.

#include <cstdint>

namespace tovix::hop_stamps {

// In the order an input meets them.
enum class Hop : std::uint32_t {
  page_message = 1,    // the shell's socket thread has read a page's message
  engine_queued = 2,   // a command is on the engine thread's channel
  engine_took = 3,     // the engine thread has taken it
  report_queued = 4,   // a report is on the HID session's queue
  worker_took = 5,     // the session's worker has taken it
  transfer_start = 6,  // the transport starts its transfer to the phone
  transfer_out = 7,    // the transfer is with the system (the phone has it)
  motion_flushed = 8,  // the capture's flush handed summed motion on
};

inline constexpr std::uint32_t kRecordBytes = 16;
inline constexpr std::uint32_t kHeadBytes = 64;
inline constexpr std::uint32_t kCapacity = 1u << 18;

void stamp(Hop hop) noexcept;

}  // namespace tovix::hop_stamps
