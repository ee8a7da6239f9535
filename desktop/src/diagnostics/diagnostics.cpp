/*
 * Answers two page commands on the driver journal held in the program state: one returns its
 * entries as a JSON array, the other writes an export and returns its path and entry count. A
 * handler stops without replying itself when read_args yields nothing; past that point it replies
 * exactly once, with JSON or with the error's message.
 */
#include "diagnostics/diagnostics.hpp"

#include <algorithm>
#include <cstdint>

#include "command/command_args.hpp"
#include "command/program_state.hpp"
#include "diagnostics/driver_export.hpp"
#include "command/driver_journal.hpp"
#include "tovix/base/clock.hpp"
#include "tovix/base/json_write.hpp"

namespace tovix_lib::diagnostics {
namespace {

constexpr std::size_t kDefaultJournalLimit = 100;

struct JournalArgs {
  std::uint64_t limit = kDefaultJournalLimit;
  static auto json_record() {
    return tovix::json::record("JournalArgs",
                               tovix::json::field("limit", &JournalArgs::limit).or_default(kDefaultJournalLimit));
  }
};

}  // namespace

void diagnostics_journal(tovix::shell::Invocation call) {
  auto args = read_args(call, State<ProgramState>{"state"}, Arg<JournalArgs>{"args"});
  if (!args) return;
  auto& [program, journal_args] = *args;
  // The minimum is taken in 64 bits before the cast, so a huge limit cannot wrap where size_t has
  // 32 bits: 2^32 + 1 would otherwise become 1.
  const auto limit = static_cast<std::size_t>(std::min<std::uint64_t>(journal_args.limit, kJournalReadMax));
  tovix::json::Writer w;
  w.begin_array();
  for (const DriverJournalEntry& entry : read_journal(program->driver_journal->file, limit)) {
    auto line = encode_entry(entry);
    if (!line) {
      // One entry that cannot be encoded rejects the whole command; the half-built array is
      // dropped.
      call.reply.reject_text(line.error().message);
      return;
    }
    w.raw(*line);
  }
  w.end_array();
  call.reply.resolve(w.take());
}

void diagnostics_export(tovix::shell::Invocation call) {
  auto args = read_args(call, State<ProgramState>{"state"});
  if (!args) return;
  auto& [program] = *args;
  auto written = write_export(*program->driver_journal, tovix::system_clock().wall_now());
  if (!written) {
    call.reply.reject_text(written.error().message);
    return;
  }
  tovix::json::Writer w;
  w.begin_object();
  w.member("path", written->path);
  w.member("count", static_cast<std::uint64_t>(written->count));
  w.end_object();
  call.reply.resolve(w.take());
}

}  // namespace tovix_lib::diagnostics
