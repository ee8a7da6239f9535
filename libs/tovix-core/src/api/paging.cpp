#include "tovix/core/api/paging.hpp"

namespace tovix::api {

std::string repeated_marker_message(std::uint32_t page) {
  return "page " + std::to_string(page) + " of the listing repeated the next-page marker of page " +
         std::to_string(page - 1);
}

std::string page_limit_message(std::uint32_t max_pages) {
  return "the listing did not end within " + std::to_string(max_pages) + " pages";
}

}  // namespace tovix::api
