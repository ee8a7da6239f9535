#include "tovix/base/secret.hpp"

namespace tovix {

// Windows offers no comparison of its own that keeps its time: every byte is looked at, whatever differs.
bool same_secret(std::string_view expected, std::string_view presented) {
  if (expected.size() != presented.size()) return false;
  volatile unsigned char difference = 0;
  for (std::size_t i = 0; i < expected.size(); ++i)
    difference = difference | static_cast<unsigned char>(expected[i] ^ presented[i]);
  return difference == 0;
}

}  // namespace tovix
