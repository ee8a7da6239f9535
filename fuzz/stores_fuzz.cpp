// A stored file as it may be found on disk, read as the trust store, the device calibration store and the profile
// calibration selections. A read never fails; what reads saves and reads back as itself; and a trusted record's
// secret is never written in clear.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "companion/calibration_store.hpp"
#include "companion/trust_store.hpp"
#include "fuzz_check.hpp"
#include "tovix/base/json_write.hpp"
#include "tovix/platform/fake/fake_data_protection.hpp"

namespace {

using tovix::fuzz::check;
namespace link = tovix_lib::cursor_link;
namespace calibration = tovix_lib::calibration_store;
namespace fs = std::filesystem;

const fs::path& folder() {
  // Made on the first call and kept for the whole process, so every input writes over the files of
  // the one before.
  static const fs::path dir = tovix::fuzz::scratch_folder("tovix-stores-fuzz");
  return dir;
}

void write(const fs::path& file, std::string_view text) {
  // Truncating matters because the folder is reused: a short input must not keep the tail of a
  // longer one.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) std::abort();
}

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <class S>
void check_round_trip(const calibration::Loaded<S>& loaded, auto save, auto load) {
  // An unreadable file is an accepted outcome, and there is then no store to compare after saving.
  if (loaded.unreadable) return;
  check(save(folder(), loaded.store).has_value(), "a store that reads saves");
  const auto again = load(folder());
  check(!again.unreadable, "a saved store reads");
  check(tovix::json::to_text(again.store) == tovix::json::to_text(loaded.store), "a saved store reads back as itself");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One protection object serves both the save and the load of every input, so what was protected
  // on saving is opened by the same object.
  static const auto protection = std::make_shared<tovix::platform::FakeDataProtection>();
  const std::string_view text = tovix::fuzz::text_of(data, size);
  const link::TrustStorePlace place{folder(), protection};

  write(folder() / link::kTrustFileName, text);
  if (const auto trusted = link::load_trust_store(place)) {
    check(link::save_trust_store(place, *trusted).has_value(), "a trusted record that reads saves");
    // The whole result is compared, so a second load that comes back empty fails as well.
    check(link::load_trust_store(place) == trusted, "a saved trusted record reads back as itself");
    // The file now holds what the save wrote, not the input. A secret under eight bytes could turn
    // up in it by chance, so it is not searched for. A longer one is searched for in its JSON
    // form, and a hit is excused when another field has the same value, since the text may be that
    // field's.
    if (trusted->secret.size() >= 8)
      check(read(folder() / link::kTrustFileName).find(tovix::json::to_text(trusted->secret)) == std::string::npos ||
                trusted->secret == trusted->device_key || trusted->secret == trusted->name ||
                trusted->secret == trusted->app_version || trusted->secret == trusted->last_connected_at,
            "the secret is not written in clear");
  }

  // The same input bytes again, now under the device store's file name.
  write(folder() / calibration::kDeviceStoreFile, text);
  const auto devices = calibration::load_device_store(folder());
  for (const auto& [model, record] : devices.store.devices) {
    // A rotation of 90 passes when the digits 90 occur in the record's dumped text; one whose
    // digits occur nowhere in it fails.
    for (const auto rotation : calibration::allowed_rotations(record))
      check(record.dump().find(std::to_string(rotation)) != std::string::npos, "an allowed rotation is the record's");
  }
  // Comes after the loop and works on the store already loaded, since saving replaces the input in
  // the file.
  check_round_trip(devices, calibration::save_device_store, calibration::load_device_store);

  write(folder() / calibration::kSelectionStoreFile, text);
  check_round_trip(calibration::load_selection_store(folder()), calibration::save_selection_store,
                   calibration::load_selection_store);
  return 0;
}
