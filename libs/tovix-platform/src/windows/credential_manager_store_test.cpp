// The Credential Manager as the program keeps its credentials there: entries round-trip and outlive the process
// that wrote them, one changed by hand is an error and is written over, and another program's credential is left
// alone whether it sits in our place or beside it.

#include <windows.h>
#include <wincred.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "run_again.hpp"
#include "tovix/platform/credential_store.hpp"

namespace tovix::platform {
namespace {

// Each test program run has services of its own: Wine's prefix, and a user's real store on Windows, outlive it.
std::string test_service(const std::string& name) {
  return "com.wexlo.tovix.test-" + std::to_string(GetCurrentProcessId()) + "-" + name;
}

constexpr const char* kCredentialRunVariable = "TOVIX_TEST_CREDENTIAL_SERVICE";

// The next run of the program, in a process of its own: it reads what the first wrote, and replaces it.
[[maybe_unused]] const bool kCredentialRunRan = [] {
  const auto service = tovix::testing::started_again_with(kCredentialRunVariable);
  if (!service) return false;
  const std::string& name = *service;
  auto store = make_system_credential_store();
  auto read = store->read(name, "install_id");
  if (!read || *read != std::optional<std::string>("3b2c1a00-0000-4000-8000-000000000001")) std::_Exit(2);
  std::_Exit(store->write(name, "install_id", "from the next run") ? 0 : 3);
}();

// A generic credential as another program (or the Control Panel) writes one.
void write_as_another_program(const std::wstring& target, const std::wstring& user, const std::wstring& secret) {
  std::wstring target_text = target;
  std::wstring user_text = user;
  std::wstring blob = secret;
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = target_text.data();
  credential.UserName = user_text.data();
  credential.CredentialBlobSize = static_cast<DWORD>(blob.size() * sizeof(wchar_t));
  credential.CredentialBlob = reinterpret_cast<BYTE*>(blob.data());
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  ASSERT_TRUE(CredWriteW(&credential, 0)) << GetLastError();
}

std::wstring blob_at(const std::wstring& target) {
  CREDENTIALW* found = nullptr;
  if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &found)) return L"(none)";
  std::wstring blob(reinterpret_cast<const wchar_t*>(found->CredentialBlob), found->CredentialBlobSize / 2);
  CredFree(found);
  return blob;
}

std::wstring ascii_wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

TEST(CredentialManagerStore, RoundTripsAndOutlivesTheProcessThatWroteIt) {
  const std::string service = test_service("round-trip");
  const std::string other = service + ".other";
  auto store = make_system_credential_store();
  EXPECT_EQ(store->read(service, "user").value(), std::nullopt);  // absent is an answer
  ASSERT_TRUE(store->write(service, "user", R"({"token":"t"})"));
  ASSERT_TRUE(store->write(service, "user", R"({"token":"ü"})"));  // replaces
  ASSERT_TRUE(store->write(other, "user", "elsewhere"));
  EXPECT_EQ(store->read(service, "user").value(), R"({"token":"ü"})");
  EXPECT_EQ(store->read(other, "user").value(), "elsewhere");
  ASSERT_TRUE(store->remove(service, "user"));
  EXPECT_EQ(store->read(service, "user").value(), std::nullopt);
  EXPECT_EQ(store->remove(service, "user").error().code, "credential_not_found");
  EXPECT_EQ(store->read(other, "user").value(), "elsewhere");
  ASSERT_TRUE(store->remove(other, "user"));

  // What one run wrote, the next reads.
  ASSERT_TRUE(store->write(service, "install_id", "3b2c1a00-0000-4000-8000-000000000001"));
  EXPECT_EQ(tovix::testing::run_again(kCredentialRunVariable, service), 0);
  EXPECT_EQ(store->read(service, "install_id").value(), "from the next run");
  ASSERT_TRUE(store->remove(service, "install_id"));
}

TEST(CredentialManagerStore, AnEntryChangedByHandFailsItsReadAndIsWrittenOver) {
  const std::string service = test_service("by-hand");
  // The Control Panel keeps a password typed in as UTF-16.
  write_as_another_program(ascii_wide(service + "/user"), L"user", L"typed in");
  auto store = make_system_credential_store();
  auto read = store->read(service, "user");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, kCredentialEntryCorrupt);
  ASSERT_TRUE(store->write(service, "user", R"({"token":"t"})"));
  EXPECT_EQ(store->read(service, "user").value(), R"({"token":"t"})");
  ASSERT_TRUE(store->remove(service, "user"));
}

TEST(CredentialManagerStore, AnotherProgramsCredentialInOurPlaceIsNeverReadWrittenOverOrRemoved) {
  const std::string service = test_service("foreign");
  const std::wstring target = ascii_wide(service + "/user");
  write_as_another_program(target, L"someone@example.com", L"their password");
  auto store = make_system_credential_store();
  EXPECT_EQ(store->read(service, "user").error().code, kCredentialEntryForeign);
  EXPECT_EQ(store->write(service, "user", "ours").error().code, kCredentialEntryForeign);
  EXPECT_EQ(store->remove(service, "user").error().code, kCredentialEntryForeign);
  EXPECT_EQ(blob_at(target), L"their password");
  ASSERT_TRUE(CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0));
}

}  // namespace
}  // namespace tovix::platform
