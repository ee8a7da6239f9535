/*
 * Compares a presented secret with the expected one, taking the same time wherever they differ; a
 * different length is refused at once.
 */
#include "tovix/base/secret.hpp"

#include <openssl/crypto.h>

namespace tovix {

bool same_secret(std::string_view expected, std::string_view presented) {
  return expected.size() == presented.size() && CRYPTO_memcmp(expected.data(), presented.data(), expected.size()) == 0;
}

}  // namespace tovix
