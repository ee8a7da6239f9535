// The serial ports on Windows: the names a page may hand over, a port that is not there refused as the Part's
// error, and the list, which takes the ports of the serial device map (written here into the test's own Wine
// prefix, or the machine's map on Windows, under a name no real port has).

#include "tovix/platform/serial_port.hpp"

#include <windows.h>

#include <algorithm>

#include <gtest/gtest.h>

namespace tovix::platform {
namespace {

using namespace std::chrono_literals;

TEST(WindowsSerialPort, OnlyADeviceNameAloneOrAfterTheDevicePrefixIsAPortName) {
  for (const char* good : {"COM3", "COM12", "com7", R"(\\.\COM12)", "CNCA0", "USB_SER1"})
    EXPECT_TRUE(is_valid_serial_port_name(good)) << good;
  for (const char* bad : {"", "COM 3", "..\\COM3", R"(C:\x)", "-p", "/dev/ttyUSB0", R"(\\.\COM3\x)", "3COM",
                          R"(\\server\share)", "COM3;"})
    EXPECT_FALSE(is_valid_serial_port_name(bad)) << bad;
}

TEST(WindowsSerialPort, APortThatIsNotThereDoesNotOpen) {
  for (const char* port : {"COM249", R"(\\.\COM249)", "/dev/ttyUSB0"}) {
    const auto opened = open_serial(port, 50ms);
    ASSERT_FALSE(opened) << port;
    EXPECT_EQ(opened.error().code, "serial_open_failed") << port;
    EXPECT_TRUE(opened.error().message.empty()) << port;
  }
}

TEST(WindowsSerialPort, TheListTakesThePortsOfTheSerialDeviceMap) {
  HKEY map = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr, REG_OPTION_VOLATILE,
                            KEY_READ | KEY_WRITE, nullptr, &map, nullptr),
            ERROR_SUCCESS);
  const wchar_t name[] = L"\\Device\\TovixTestSerial";
  const wchar_t port[] = L"COM248";
  ASSERT_EQ(RegSetValueExW(map, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(port), sizeof port), ERROR_SUCCESS);
  const auto listed = serial_port_names();
  RegDeleteValueW(map, name);
  RegCloseKey(map);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(std::count(listed->begin(), listed->end(), "COM248"), 1);
  for (const auto& listed_port : *listed) EXPECT_TRUE(is_valid_serial_port_name(listed_port)) << listed_port;
}

}  // namespace
}  // namespace tovix::platform
