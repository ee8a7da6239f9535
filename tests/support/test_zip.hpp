#pragma once
// Builds ZIP archives for tests with libzip, including members no honest tool would write. Shared by the tests of
// the driver helper and of the desktop's driver package checks.

#include <zip.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tovix/base/path_text.hpp"

namespace tovix::testing {

struct ZipMember {
  std::string name;
  std::string data;
  bool symlink = false;
  bool encrypted = false;
  bool stored = false;  // no compression, so tests can find and damage the bytes in the file
};

inline void build_zip(const std::filesystem::path& path, const std::vector<ZipMember>& members) {
  if (members.empty()) {  // libzip writes no file for an empty archive: just the end record
    std::ofstream(path, std::ios::binary) << std::string("PK\x05\x06", 4) << std::string(18, '\0');
    return;
  }
  int error = 0;
  zip_t* archive = zip_open(path_text(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr) << "zip_open " << error;
  for (const auto& member : members) {
    if (member.name.ends_with('/')) {
      ASSERT_GE(zip_dir_add(archive, member.name.c_str(), ZIP_FL_ENC_UTF_8), 0);
      continue;
    }
    zip_source_t* source = zip_source_buffer(archive, member.data.data(), member.data.size(), 0);
    ASSERT_NE(source, nullptr);
    const zip_int64_t index = zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0) << zip_strerror(archive);
    const auto at = static_cast<zip_uint64_t>(index);
    if (member.stored) {
      ASSERT_EQ(zip_set_file_compression(archive, at, ZIP_CM_STORE, 0), 0);
    }
    if (member.symlink) {
      constexpr zip_uint32_t kUnixSymlink = 0120000;  // a Unix mode's file type, as archives keep it
      ASSERT_EQ(zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, (kUnixSymlink | 0777u) << 16), 0);
    }
    if (member.encrypted) {
      if (zip_file_set_encryption(archive, at, ZIP_EM_AES_256, "secret") != 0) {
        ASSERT_EQ(zip_file_set_encryption(archive, at, ZIP_EM_TRAD_PKWARE, "secret"), 0) << zip_strerror(archive);
      }
    }
  }
  ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

// The archive's bytes, built through the file `scratch`, which is removed again.
inline std::string zip_bytes(const std::filesystem::path& scratch, const std::vector<ZipMember>& members) {
  build_zip(scratch, members);
  std::string bytes;
  {
    std::ifstream in(scratch, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::error_code ignored;
  std::filesystem::remove(scratch, ignored);
  return bytes;
}

}  // namespace tovix::testing
