// The device nodes as the device installation services answer: against answers recorded for a phone, a CH340
// bridge board and hubs (tests/recorded/setupapi-answers.json), replayed as the system gives them (the size first,
// then the bytes), and against this system's own services.

#include <windows.h>

#include <setupapi.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "device_info_calls.hpp"
#include "tovix/base/win32_text.hpp"

namespace tovix::platform {
namespace {

// The replay searches this table backwards, from the code a call passes to the name the recording
// uses. A registry property without an entry here is answered with ERROR_INVALID_PARAMETER,
// whatever was recorded for it.
const std::map<std::string, DWORD> kRegistryCodes = {
    {"SPDRP_HARDWAREID", SPDRP_HARDWAREID}, {"SPDRP_COMPATIBLEIDS", SPDRP_COMPATIBLEIDS},
    {"SPDRP_CLASS", SPDRP_CLASS},           {"SPDRP_CLASSGUID", SPDRP_CLASSGUID},
    {"SPDRP_SERVICE", SPDRP_SERVICE},       {"SPDRP_FRIENDLYNAME", SPDRP_FRIENDLYNAME},
    {"SPDRP_DEVICEDESC", SPDRP_DEVICEDESC}, {"SPDRP_MFG", SPDRP_MFG}};

// The recorded names of the node properties, registry ones by their SPDRP name and device ones by their key's.
const std::map<NodeProperty, std::pair<std::string, std::string>> kRecordedNames = {
    {NodeProperty::hardware_ids, {"registry", "SPDRP_HARDWAREID"}},
    {NodeProperty::compatible_ids, {"registry", "SPDRP_COMPATIBLEIDS"}},
    {NodeProperty::class_name, {"registry", "SPDRP_CLASS"}},
    {NodeProperty::class_guid, {"registry", "SPDRP_CLASSGUID"}},
    {NodeProperty::service, {"registry", "SPDRP_SERVICE"}},
    {NodeProperty::friendly_name, {"registry", "SPDRP_FRIENDLYNAME"}},
    {NodeProperty::device_desc, {"registry", "SPDRP_DEVICEDESC"}},
    {NodeProperty::manufacturer, {"registry", "SPDRP_MFG"}},
    {NodeProperty::driver_inf_path, {"device", "DriverInfPath"}},
    {NodeProperty::bus_reported_desc, {"device", "BusReportedDeviceDesc"}}};

// EXPECT_TRUE lets the function go on, so a file that cannot be opened is first reported by its
// path; the parse then throws on the empty input, and no test runs on missing answers.
nlohmann::json recorded_answers() {
  std::ifstream in(std::filesystem::path(TOVIX_SETUPAPI_ANSWERS));
  EXPECT_TRUE(in) << TOVIX_SETUPAPI_ANSWERS;
  return nlohmann::json::parse(in);
}

// A recorded value as the call's buffer holds it, or nullopt for a recorded failure.
std::optional<std::vector<std::uint8_t>> recorded_bytes(const nlohmann::json& answer) {
  if (answer.contains("error")) return std::nullopt;
  if (answer.contains("REG_MULTI_SZ")) return encode_list_property(answer["REG_MULTI_SZ"]);
  // REG_SZ is taken before STRING. With neither, the value is an empty text, which counts as
  // present, unlike the nullopt of a recorded error.
  return encode_text_property(answer.value("REG_SZ", answer.value("STRING", std::string())));
}

NodeStatus recorded_status(const nlohmann::json& node) {
  // The bits are recorded as hexadecimal text and parsed in base 16, while the problem is a plain
  // JSON number.
  return {static_cast<std::uint32_t>(std::stoul(node["status"]["bits"].get<std::string>(), nullptr, 16)),
          node["status"]["problem"].get<std::uint32_t>()};
}

// Answers as SetupAPI does from a recording: a buffer too small for the value fails with
// ERROR_INSUFFICIENT_BUFFER and the size needed; past the last node the walk fails with ERROR_NO_MORE_ITEMS.
class RecordedDeviceInfo final : public DeviceInfoCalls {
 public:
  explicit RecordedDeviceInfo(nlohmann::json nodes) : nodes_(std::move(nodes)) {}

  DeviceInfoAnswer enum_device_info(DWORD index) override {
    // The bound comes first because operator[] on a non-const JSON array grows it with nulls when
    // the index lies past its end.
    if (index >= nodes_.size()) return {false, ERROR_NO_MORE_ITEMS, 0};
    if (nodes_[index].contains("enum_error")) return {false, nodes_[index]["enum_error"].get<DWORD>(), 0};
    return {true, ERROR_SUCCESS, 0};
  }

  // The code is turned back into its recorded name. A known property that the node lacks fails
  // with ERROR_INVALID_DATA, where a device property fails with ERROR_NOT_FOUND.
  DeviceInfoAnswer registry_property(DWORD index, DWORD property, std::span<BYTE> buffer) override {
    for (const auto& [name, code] : kRegistryCodes)
      if (code == property) return answer(nodes_.at(index)["registry"], name, ERROR_INVALID_DATA, buffer);
    return {false, ERROR_INVALID_PARAMETER, 0};
  }

  DeviceInfoAnswer device_property(DWORD index, const DEVPROPKEY& key, std::span<BYTE> buffer) override {
    // The key is told by its pid alone, so a further key to be replayed needs a pid other than 4
    // and 5, or a comparison of its fmtid as well.
    const char* name = key.pid == 5 ? "DriverInfPath" : key.pid == 4 ? "BusReportedDeviceDesc" : "";
    return answer(nodes_.at(index)["device"], name, ERROR_NOT_FOUND, buffer);
  }

  DeviceInfoAnswer instance_id(DWORD index, std::span<wchar_t> buffer) override {
    const std::u16string id = utf8_to_utf16(nodes_.at(index)["instance_id"].get<std::string>());
    // Sizes here count wchar_t units with the closing null, not bytes as for the properties: an id
    // of 511 units needs a buffer of 512.
    const auto needed = static_cast<DWORD>(id.size() + 1);
    if (buffer.size() < needed) return {false, ERROR_INSUFFICIENT_BUFFER, needed};
    std::copy(id.begin(), id.end(), buffer.begin());
    buffer[id.size()] = L'\0';
    return {true, ERROR_SUCCESS, needed};
  }

  CONFIGRET devnode_status(DWORD index, ULONG& status, ULONG& problem) override {
    const auto& node = nodes_.at(index);
    // On this failure status and problem are left as the caller set them, so only the return code
    // tells that nothing was read.
    if (!node.contains("status")) return CR_NO_SUCH_DEVINST;
    const NodeStatus recorded = recorded_status(node);
    status = recorded.bits;
    problem = recorded.problem;
    return CR_SUCCESS;
  }

 private:
  // Shared by both kinds of property. An empty buffer gets the size in bytes, and a second call
  // with that much room gets the value: "Pixel 7" is 7 units and a null, so 16 bytes. The caller
  // passes as absent the error its own kind of property gives for a missing value.
  static DeviceInfoAnswer answer(const nlohmann::json& answers, const std::string& name, DWORD absent,
                                 std::span<BYTE> buffer) {
    if (!answers.contains(name)) return {false, absent, 0};
    const auto& recorded = answers[name];
    // Recorded errors must leave here, since recorded_bytes gives nullopt for them and the next
    // step dereferences its result.
    if (recorded.contains("error")) return {false, recorded["error"].get<DWORD>(), 0};
    const auto bytes = *recorded_bytes(recorded);
    const auto size = static_cast<DWORD>(bytes.size());
    if (buffer.size() < bytes.size()) return {false, ERROR_INSUFFICIENT_BUFFER, size};
    std::copy(bytes.begin(), bytes.end(), buffer.begin());
    return {true, ERROR_SUCCESS, size};
  }

  nlohmann::json nodes_;
};

std::unique_ptr<DeviceNodeSource> replaying(nlohmann::json nodes) {
  // The lambda keeps its own copy of the nodes and gives each replay another, so an opened set
  // does not depend on the caller's JSON or on the temporary source the tests open it from.
  return make_device_info_node_source([nodes]() -> std::expected<std::unique_ptr<DeviceInfoCalls>, DWORD> {
    return std::make_unique<RecordedDeviceInfo>(nodes);
  });
}

// Makes values readable in expectations by joining each pair of bytes, low byte first, and showing
// nulls as '|'. A text thus ends in one '|' and a list in two, one for its last entry and one for
// the list.
std::string text_of(const std::optional<std::vector<std::uint8_t>>& bytes) {
  if (!bytes) return "<absent>";
  std::wstring units;
  // Comparing i + 1 with the size keeps an empty value from wrapping below zero and leaves out an
  // odd last byte.
  for (std::size_t i = 0; i + 1 < bytes->size(); i += 2) {
    const auto unit = static_cast<wchar_t>((*bytes)[i] | ((*bytes)[i + 1] << 8));
    units.push_back(unit == L'\0' ? L'|' : unit);
  }
  return tovix::win32::utf8(units);
}

TEST(RecordedSetupApi, EveryRecordedNodeReadsAsTheSystemAnswered) {
  const auto nodes = recorded_answers()["nodes"];
  auto set = replaying(nodes)->open_present().value();
  for (std::uint32_t index = 0; index < nodes.size(); ++index) {
    const auto& node = nodes[index];
    SCOPED_TRACE(node["instance_id"].get<std::string>());
    ASSERT_EQ(set->node_at(index), NodeLookup::found);
    EXPECT_EQ(set->instance_id(index), utf8_to_utf16(node["instance_id"].get<std::string>()));
    EXPECT_EQ(set->status(index), recorded_status(node));
    for (const auto& [which, where] : kRecordedNames) {
      SCOPED_TRACE(where.second);
      // The replay builds its bytes with the same recorded_bytes, so this checks that the right
      // property is asked for and comes through whole; the literal texts of the next test check
      // the encoding.
      EXPECT_EQ(set->property(index, which), recorded_bytes(node[where.first][where.second]));
    }
  }
  EXPECT_EQ(set->node_at(static_cast<std::uint32_t>(nodes.size())), NodeLookup::no_more_items);
}

TEST(RecordedSetupApi, ThePhoneTheBridgeAndTheHubKeepTheirNamesAndStatus) {
  auto set = replaying(recorded_answers()["nodes"])->open_present().value();
  // The phone's parent, its ADB interface without a driver, the CH340 board, the hub.
  EXPECT_EQ(text_of(set->property(3, NodeProperty::bus_reported_desc)), "Pixel 7|");
  EXPECT_EQ(text_of(set->property(3, NodeProperty::device_desc)), "USB Composite Device|");
  EXPECT_EQ(text_of(set->property(3, NodeProperty::friendly_name)), "<absent>");
  EXPECT_EQ(text_of(set->property(5, NodeProperty::hardware_ids)),
            "USB\\VID_18D1&PID_4EE7&REV_0440&MI_01|USB\\VID_18D1&PID_4EE7&MI_01||");
  EXPECT_EQ(text_of(set->property(5, NodeProperty::service)), "<absent>");
  EXPECT_EQ(text_of(set->property(5, NodeProperty::driver_inf_path)), "<absent>");
  EXPECT_EQ(set->status(5), (NodeStatus{0x01806400, kProblemFailedInstall}));
  EXPECT_TRUE(set->status(5)->bits & kNodeHasProblem);
  EXPECT_EQ(text_of(set->property(6, NodeProperty::friendly_name)), "USB-SERIAL CH340 (COM3)|");
  EXPECT_EQ(text_of(set->property(6, NodeProperty::service)), "CH341SER_A64|");
  // Masking first ignores the other bits: the driver must be loaded and the node started, with the
  // problem bit clear.
  EXPECT_EQ(set->status(6)->bits & (kNodeDriverLoaded | kNodeStarted | kNodeHasProblem),
            kNodeDriverLoaded | kNodeStarted);
  EXPECT_EQ(text_of(set->property(2, NodeProperty::bus_reported_desc)), "USB2.1 Hub|");
  EXPECT_EQ(text_of(set->property(1, NodeProperty::compatible_ids)), "<absent>");
}

// The prefix has 22 characters, so 489 and 490 letters bring the ids to 511 and 512. With the
// closing null they need 512 and 513 units, and only the first is read.
TEST(RecordedSetupApi, AnInstanceIdTheBufferCannotHoldIsNotRead) {
  const std::string prefix = "USB\\VID_18D1&PID_4EE7\\";
  nlohmann::json nodes = nlohmann::json::array();
  for (std::size_t length : {511u, 512u})
    nodes.push_back({{"instance_id", prefix + std::string(length - prefix.size(), 'A')}});
  auto set = replaying(nodes)->open_present().value();
  EXPECT_EQ(set->instance_id(0)->size(), 511u);
  EXPECT_EQ(set->instance_id(1), std::nullopt);
  // These nodes have no recorded status, so the replay answers CR_NO_SUCH_DEVINST.
  EXPECT_EQ(set->status(1), std::nullopt) << "a node whose status cannot be read";
}

// A failure belongs to its index alone: the node after it is still found, and only the index past
// the last one ends the walk.
TEST(RecordedSetupApi, AnIndexThatFailsIsSkippableAndTheEndIsTheEnd) {
  nlohmann::json nodes = nlohmann::json::array();
  nodes.push_back({{"enum_error", ERROR_INVALID_DATA}});
  nodes.push_back({{"instance_id", "USB\\VID_1A86&PID_7523\\5&1&0&1"}});
  auto set = replaying(nodes)->open_present().value();
  EXPECT_EQ(set->node_at(0), NodeLookup::failed);
  EXPECT_EQ(set->node_at(1), NodeLookup::found);
  EXPECT_EQ(set->node_at(2), NodeLookup::no_more_items);
}

TEST(RecordedSetupApi, ASetThatCannotBeOpenedSaysWhyWithItsHresult) {
  struct Case {
    DWORD error;
    std::string message;
  };
  // The HRESULT keeps the low 16 bits of the error under 0x8007: 5 gives 0x80070005 and 0x2000FFFF
  // gives 0x8007FFFF. The second is expected as the bare number, with no system text before it.
  for (const auto& [error, message] :
       std::vector<Case>{{ERROR_ACCESS_DENIED, tovix::win32::system_message(ERROR_ACCESS_DENIED) + " (0x80070005)"},
                         {0x2000FFFF, "0x8007FFFF"}}) {
    auto source = make_device_info_node_source(
        [error]() -> std::expected<std::unique_ptr<DeviceInfoCalls>, DWORD> { return std::unexpected(error); });
    const auto opened = source->open_present();
    // Has to stop the test, because error() may be read only when the result holds no value.
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code, "setupapi_failed");
    EXPECT_EQ(opened.error().message, message);
  }
}

// This system's own services: every present node walks to the end of the set, each with an instance id and a
// status, the USB ones with their hardware ids.
TEST(SystemDeviceNodes, ThePresentNodesWalkToTheEndOfTheSet) {
  auto set = make_system_device_node_source()->open_present();
  ASSERT_TRUE(set) << set.error().message;
  std::uint32_t found = 0;
  std::uint32_t index = 0;
  // The cap turns a walk that never reports its end into a failure of the check on index below,
  // instead of a test that hangs.
  for (; index < 100'000; ++index) {
    const NodeLookup step = (*set)->node_at(index);
    if (step == NodeLookup::no_more_items) break;
    // Skipped without being counted; the loop still moves on to the next index.
    if (step == NodeLookup::failed) continue;
    ++found;
    const auto id = (*set)->instance_id(index);
    ASSERT_TRUE(id && !id->empty()) << "node " << index;
    const std::string id_text = tovix::win32::utf8(std::wstring(id->begin(), id->end()));
    EXPECT_TRUE((*set)->status(index)) << id_text;
    const auto ids = (*set)->property(index, NodeProperty::hardware_ids);
    if (id_text.starts_with("USB\\")) {
      EXPECT_TRUE(ids) << id_text;
    }
  }
  EXPECT_LT(index, 100'000u) << "the walk ends where the set does";
  EXPECT_GT(found, 0u) << "the system lists its own root devices";
}

}  // namespace
}  // namespace tovix::platform
