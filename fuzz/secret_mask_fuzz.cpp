// Log text through the feedback bundle's secret mask: masking is done once and for all (masking the masked text
// changes nothing), bytes outside ASCII pass through unchanged and in order, and a token-shaped secret after a word
// that names one never survives.

#include <algorithm>
#include <cstdint>
#include <string>

#include "diagnostics/secret_mask.hpp"
#include "fuzz_check.hpp"

namespace {

using tovix::fuzz::check;
namespace feedback = tovix_lib::feedback;

std::size_t count_of(std::string_view text, std::string_view piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

std::string non_ascii(std::string_view text) {
  std::string out;
  std::copy_if(text.begin(), text.end(), std::back_inserter(out),
               [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = tovix::fuzz::text_of(data, size);
  const std::string masked = feedback::mask_secrets(text);
  check(feedback::mask_secrets(masked) == masked, "masking the masked text changes nothing");
  check(non_ascii(masked) == non_ascii(text), "bytes outside ASCII pass through");

  constexpr std::string_view kSecret = "9f86d081884c7d659a2feaa0c55ad015";
  const std::string planted = std::string(text) + "\ntoken=" + std::string(kSecret) + "\n";
  // The input may hold the same digits itself, as a digest the mask keeps; the planted one must not add to them.
  check(count_of(feedback::mask_secrets(planted), kSecret) == count_of(masked, kSecret), "a named secret is masked");
  return 0;
}
