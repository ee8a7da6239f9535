#pragma once
// A device-node source for tests: nodes are given as data, any index can be made to fail, properties can hold
// bytes that do not decode, and every read is counted so tests can check what was read for which node.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tovix/platform/device_nodes.hpp"

namespace tovix::platform {

struct FakeDeviceNode {
  bool enumeration_fails = false;                                // node_at answers `failed` for this index
  std::map<NodeProperty, std::vector<std::uint8_t>> properties;  // raw bytes; absent key = absent property
  std::optional<std::u16string> instance_id;
  // A working node unless told otherwise; nullopt when its status cannot be read.
  std::optional<NodeStatus> status = NodeStatus{kNodeDriverLoaded | kNodeStarted, 0};

  // Conveniences that store UTF-8 text in the property encoding.
  FakeDeviceNode& text(NodeProperty which, std::string_view utf8);
  FakeDeviceNode& list(NodeProperty which, const std::vector<std::string>& utf8_items);
  FakeDeviceNode& raw(NodeProperty which, std::vector<std::uint8_t> bytes);
  FakeDeviceNode& id(std::string_view utf8);
};

struct FakeReadCounts {
  std::map<std::pair<std::uint32_t, NodeProperty>, int> properties;
  std::map<std::uint32_t, int> instance_ids;
  int opens = 0;

  int property_reads(std::uint32_t index, NodeProperty which) const;
  // Every property read of a node except its hardware ids, plus its instance id reads.
  int reads_beyond_hardware_ids(std::uint32_t index) const;
};

class FakeDeviceNodeSource final : public DeviceNodeSource {
 public:
  std::vector<FakeDeviceNode> nodes;
  std::optional<Error> open_error;  // when set, open_present fails with it
  // Indices past the node list answer `failed` up to this index, then `no_more_items`.
  std::uint32_t failing_tail_until = 0;

  Result<std::unique_ptr<DeviceNodeSet>> open_present() override;
  const FakeReadCounts& counts() const { return counts_; }

 private:
  FakeReadCounts counts_;
};

}  // namespace tovix::platform
