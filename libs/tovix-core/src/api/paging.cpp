/*
 * Words the error for a listing still unfinished at its page limit.
 */
#include "tovix/core/api/paging.hpp"

namespace tovix::api {

std::string page_limit_message(std::uint32_t max_pages) {
  return "the listing did not end within " + std::to_string(max_pages) + " pages";
}

}  // namespace tovix::api
