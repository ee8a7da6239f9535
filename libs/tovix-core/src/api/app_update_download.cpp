/*
 * Downloads an installer into a newly made private folder and accepts it only when its size and
 * MD5 digest match. Two callbacks work while the agent runs: the one for the head makes the file,
 * the one for the body writes, hashes and counts each piece. They share the counters and a stored
 * write error with the code after the transfer, which sorts out the failures in a fixed order. A
 * size or digest mismatch deletes file and folder, while a body cut short leaves what was written.
 */
#include "tovix/core/api/app_update_download.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "tovix/base/ascii.hpp"
#include "tovix/base/crypto.hpp"
#include "tovix/base/descriptor.hpp"
#include "tovix/base/encoding.hpp"
#include "tovix/base/private_files.hpp"

namespace tovix::api::app_update {

namespace {

std::string system_text(int error) { return std::system_category().message(error); }

// The file and its private folder, made only once the server has agreed to send the installer.
class InstallerFile {
 public:
  explicit InstallerFile(std::filesystem::path dest) : dest_(std::move(dest)) {}
  InstallerFile(const InstallerFile&) = delete;
  InstallerFile& operator=(const InstallerFile&) = delete;

  Result<void> create() {
    const auto folder = dest_.parent_path();
    if (auto made = make_private_folder(folder); !made) return fail(made.error().os_error);
    // Set between the two steps, so that remove() deletes the folder only when this object made
    // it.
    folder_made_ = true;
    auto created = create_private_file(dest_);
    if (!created) return fail(created.error().os_error);
    fd_ = std::move(*created);
    return {};
  }
  Result<void> write(std::string_view bytes) {
    if (auto written = write_all(fd_.get(), bytes); !written) return fail(written.error().os_error);
    return {};
  }
  Result<void> close() {
    // The system may report a failed write only at the close, so a failure here counts as a write
    // error too.
    if (auto closed = close_file(std::move(fd_)); !closed) return fail(closed.error().os_error);
    return {};
  }
  // A failure to delete is ignored: the check has failed either way.
  void remove() {
    (void)close();
    std::error_code ignored;
    std::filesystem::remove(dest_, ignored);
    if (folder_made_) std::filesystem::remove(dest_.parent_path(), ignored);
  }
  // Stays true after close(), because the folder flag outlives the descriptor.
  bool exists() const { return fd_ || folder_made_; }

 private:
  static std::unexpected<Error> fail(int error) {
    return std::unexpected(Error{"update_write_failed", system_text(error)});
  }

  std::filesystem::path dest_;
  Descriptor fd_;
  bool folder_made_ = false;
};

}  // namespace

// Reads "1024" and "+1024" as 1024; a missing, malformed or overflowing value gives none, and the
// caller falls back to the expected size.
std::optional<std::uint64_t> parse_content_length(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // With one plus taken off, an empty rest or a further sign is refused: "+", "++1" and "-1" give
  // none.
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The number must reach the end of the text, so "12a" gives none, as does a value above 64 bits.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

ApiResult<void> download_installer(const ApiClient& client, const std::string& url, const std::filesystem::path& dest,
                                   std::uint64_t expected_size, std::string_view expected_md5,
                                   const ProgressFn& on_progress, std::chrono::milliseconds stall_timeout) {
  InstallerFile file(dest);
  crypto::Md5 digest;
  std::uint64_t received = 0;
  std::uint64_t total = expected_size;
  // The callbacks can only answer false to stop the transfer; the cause is kept here.
  std::optional<Error> write_error;

  HttpRequest request;
  request.method = "GET";
  request.url = url;
  // An installer is about to run with the user's consent: it comes only over TLS (or from this machine).
  request.https_unless_loopback = true;
  request.stall_timeout = stall_timeout;
  request.on_head = [&](std::uint16_t, const std::optional<std::string>& content_length) {
    // The total serves the progress display only; the size check below uses expected_size.
    total = parse_content_length(content_length).value_or(expected_size);
    if (auto created = file.create(); !created) {
      write_error = created.error();
      return false;
    }
    on_progress(0, total);
    return true;
  };
  request.on_body = [&](std::string_view piece) {
    if (auto written = file.write(piece); !written) {
      write_error = written.error();
      return false;
    }
    digest.update(piece);
    received += piece.size();
    on_progress(received, total);
    return true;
  };

  auto answer = client.agent().perform(std::move(request));
  // Looked at first, since a transfer stopped by a callback would otherwise be reported as a plain
  // download failure.
  if (write_error) return std::unexpected(ApiError::local(write_error->code, write_error->message));
  if (!answer) return std::unexpected(ApiError::local("update_download_failed", answer.error().message));
  if (answer->status >= 400) {
    ApiError failed = ApiError::local("update_download_failed");
    failed.status = answer->status;
    return std::unexpected(std::move(failed));
  }
  if (answer->body_error) return std::unexpected(ApiError::local("update_download_failed", answer->body_error));
  if (!file.exists()) return std::unexpected(ApiError::local("update_download_failed", "the answer had no body"));
  if (auto closed = file.close(); !closed)
    return std::unexpected(ApiError::local(closed.error().code, closed.error().message));

  // An expected size of 0 turns this check off; the digest is compared in either case.
  if (expected_size != 0 && received != expected_size) {
    file.remove();
    return std::unexpected(
        ApiError::local("update_size_mismatch", fmt::format("expected {}, got {}", expected_size, received)));
  }
  const std::string computed = hex_encode(digest.finish());
  // Letter case does not matter, but an empty expected digest never equals the 32 computed digits
  // and so is refused.
  if (!ascii::iequals(expected_md5, computed)) {
    file.remove();
    return std::unexpected(
        ApiError::local("update_md5_mismatch", fmt::format("expected {}, got {}", expected_md5, computed)));
  }
  return {};
}

}  // namespace tovix::api::app_update
