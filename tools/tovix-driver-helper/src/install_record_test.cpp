#include "install_record.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "helper_rig.hpp"
#include "others_write.hpp"
#include "test_files.hpp"
#include "temp_drivers.hpp"

namespace tovix::driver_helper::install_record {
namespace {

namespace fs = std::filesystem;
using driver_helper::testing::exited;
using driver_helper::testing::Rig;
using driver_helper::testing::TempDir;
using Args = std::vector<std::string>;

const std::string kListing =
    "Published Name: oem4.inf\nOriginal Name: android_winusb.inf\nProvider Name: Google, Inc.\n"
    "Class Name: USBDevice\nClass GUID: {88BAE032-5A81-49F0-BC3D-A4FF138216D6}\nDriver Version: 1.0\n\n"
    "Published Name: oem5.inf\nOriginal Name: contoso.inf\nProvider Name: Contoso\n";

struct RecordRun {
  TempDir dir;
  Rig rig;
  std::string listing = kListing;

  RecordRun() {
    rig.script([this](const Args&) { return exited(0, listing); });
  }
  Facilities facilities() {
    Facilities f = rig.facilities();
    f.install_record_dir = dir / "record";
    f.install_record_owner = record_folder::owner_of(dir.path());  // root in production; whoever runs the test here
    return f;
  }
  // The store's entry for `name`, as an install of it finds it listed afterwards.
  TempDriver listed(const std::string& name) const {
    for (auto& d : commands::parse_driver_listing(listing, "")) {
      if (d.published_name == name) return d;
    }
    ADD_FAILURE() << name << " is not listed";
    return {};
  }
  std::vector<std::string> products() {
    auto f = facilities();
    std::vector<std::string> names;
    const auto listed = commands::enum_temp_drivers(f);
    for (const auto& d : *listed) {
      if (d.is_tovix) names.push_back(d.published_name);
    }
    return names;
  }
};

TEST(InstallRecord, WhatWasInstalledCountsAsTheProductsUntilItIsGoneOrItsNameIsReused) {
  RecordRun run;
  EXPECT_TRUE(run.products().empty());
  auto f = run.facilities();
  remember(f, run.listed("oem4.inf"));
  EXPECT_EQ(run.products(), (std::vector<std::string>{"oem4.inf"}));
  EXPECT_EQ(load(f).size(), 1u);

  // The store gave the name to another package since: its listing is not the one recorded.
  run.listing = "Published Name: oem4.inf\nOriginal Name: other.inf\nProvider Name: Other\n";
  EXPECT_TRUE(run.products().empty());

  forget(f, "oem4.inf");
  EXPECT_TRUE(load(f).empty());
  run.listing = kListing;
  EXPECT_TRUE(run.products().empty());

  // An entry of an older record, kept with the published name alone, still goes by that name.
  driver_helper::testing::write_file(f.install_record_dir / kRecordFileName,
                                     R"([{"published_name":"OEM5.INF","original_name":null,"provider_name":null,)"
                                     R"("class_name":null,"class_guid":null,"driver_version":null,"signer_name":null,)"
                                     R"("is_tovix":false}])");
  EXPECT_EQ(run.products(), (std::vector<std::string>{"oem5.inf"}));
}

TEST(InstallRecord, ARecordOthersCouldHaveWrittenIsNotBelieved) {
  RecordRun run;
  auto f = run.facilities();
  remember(f, run.listed("oem4.inf"));
  const fs::path file = f.install_record_dir / kRecordFileName;
  ASSERT_TRUE(fs::exists(file));
  for (const fs::path& path : {file, f.install_record_dir}) {
    driver_helper::testing::let_others_write(path, true);
    EXPECT_TRUE(load(f).empty()) << path;
    driver_helper::testing::let_others_write(path, false);
    EXPECT_EQ(load(f).size(), 1u) << path;
  }
  f.install_record_owner = record_folder::owner_of(run.dir.path()) + "1";
  EXPECT_TRUE(load(f).empty()) << "owned by someone else";

  // Without a record folder nothing is kept or believed.
  auto none = run.rig.facilities();
  remember(none, run.listed("oem5.inf"));
  EXPECT_TRUE(load(none).empty());
}

// Helpers that record at once (two binds, a bind and a cleanup) each read, change and write the file: every entry
// one of them adds stays, with the interface it bound and the add's id.
TEST(InstallRecord, EntriesRecordedAtOnceAreAllKept) {
  RecordRun run;
  constexpr int kWriters = 6;
  constexpr int kEach = 8;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&run, w] {
      auto f = run.facilities();
      for (int i = 0; i < kEach; ++i) {
        TempDriver listed;
        listed.published_name = "oem" + std::to_string(100 + w * kEach + i) + ".inf";
        listed.original_name = "tovix_winusb_x.inf";
        remember(f, listed, "USB\\VID_18D1&PID_4EE7&MI_01\\" + std::to_string(w), "add-" + std::to_string(w));
      }
    });
  }
  for (auto& writer : writers) writer.join();
  auto f = run.facilities();
  const auto record = load(f);
  ASSERT_EQ(record.size(), static_cast<std::size_t>(kWriters * kEach));
  const auto entry = entry_of(f, "OEM101.INF");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->install_id, "add-0");
  EXPECT_EQ(entry->instance_id, "USB\\VID_18D1&PID_4EE7&MI_01\\0");
}

}  // namespace
}  // namespace tovix::driver_helper::install_record
