/*
 * Encodes and decodes one block of Base64 through Crypt32, writing into a buffer the caller has
 * sized.
 */
#include <windows.h>
#include <wincrypt.h>

#include "base64_block.hpp"

namespace tovix {

std::size_t encode_base64_block(std::span<const std::uint8_t> bytes, char* out) {
  if (bytes.empty()) return 0;
  // Four characters for every three bytes begun, plus the NUL Crypt32 writes: 5 bytes need 8 + 1 =
  // 9, so out must have room for that.
  DWORD size = static_cast<DWORD>((bytes.size() + 2) / 3 * 4 + 1);
  if (!CryptBinaryToStringA(bytes.data(), static_cast<DWORD>(bytes.size()), CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF,
                            out, &size))
    return 0;
  return size;  // without the NUL
}

int decode_base64_block(std::string_view text, std::uint8_t* out) {
  if (text.empty()) return 0;
  DWORD size = static_cast<DWORD>(text.size() / 4 * 3);
  if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, out, &size, nullptr,
                            nullptr))
    return -1;
  // Crypt32 leaves the padding out; the caller counts it in, as OpenSSL's coder does.
  std::size_t padding = 0;
  while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  // "TQ==" decodes to 1 byte; two zeros follow and 3 is returned.
  for (std::size_t i = 0; i < padding; ++i) out[size + i] = 0;
  return static_cast<int>(size + padding);
}

}  // namespace tovix
