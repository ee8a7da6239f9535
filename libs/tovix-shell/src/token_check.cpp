// Apart from the token's drawing, which the launcher takes without the crypto library.
#include <openssl/crypto.h>

#include "token.hpp"

namespace tovix::shell {

bool token_matches(std::string_view expected, std::string_view offered) {
  if (expected.size() != offered.size()) return false;
  return CRYPTO_memcmp(expected.data(), offered.data(), expected.size()) == 0;
}

}  // namespace tovix::shell
