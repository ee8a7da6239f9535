/*
 * Device enumeration played from a list of nodes that a test fills in through chained setters.
 * open_present hands out a set that answers from that list by index and counts the property and
 * instance id reads, so a test can check how much was read as well as what was found.
 */
#include "tovix/platform/fake/fake_device_nodes.hpp"

namespace tovix::platform {

FakeDeviceNode& FakeDeviceNode::text(NodeProperty which, std::string_view utf8) {
  properties[which] = encode_text_property(utf8);
  return *this;
}

FakeDeviceNode& FakeDeviceNode::list(NodeProperty which, const std::vector<std::string>& utf8_items) {
  properties[which] = encode_list_property(utf8_items);
  return *this;
}

FakeDeviceNode& FakeDeviceNode::raw(NodeProperty which, std::vector<std::uint8_t> bytes) {
  properties[which] = std::move(bytes);
  return *this;
}

FakeDeviceNode& FakeDeviceNode::id(std::string_view utf8) {
  instance_id = utf8_to_utf16(utf8);
  return *this;
}

int FakeReadCounts::property_reads(std::uint32_t index, NodeProperty which) const {
  auto it = properties.find({index, which});
  return it == properties.end() ? 0 : it->second;
}

// Adds the instance id reads to the property reads of one node, leaving out hardware_ids. Two
// reads of hardware_ids, one of another property and one of the id give 2.
int FakeReadCounts::reads_beyond_hardware_ids(std::uint32_t index) const {
  int total = 0;
  for (const auto& [key, count] : properties) {
    if (key.first == index && key.second != NodeProperty::hardware_ids) total += count;
  }
  auto it = instance_ids.find(index);
  return total + (it == instance_ids.end() ? 0 : it->second);
}

namespace {

class FakeNodeSet final : public DeviceNodeSet {
 public:
  FakeNodeSet(const FakeDeviceNodeSource& source, FakeReadCounts& counts) : source_(source), counts_(counts) {}

  NodeLookup node_at(std::uint32_t index) override {
    if (index < source_.nodes.size()) {
      return source_.nodes[index].enumeration_fails ? NodeLookup::failed : NodeLookup::found;
    }
    // Past the nodes, indexes can fail before the end is reported: with 2 nodes and
    // failing_tail_until 4, indexes 2 and 3 fail and 4 ends the list.
    return index < source_.failing_tail_until ? NodeLookup::failed : NodeLookup::no_more_items;
  }

  std::optional<std::vector<std::uint8_t>> property(std::uint32_t index, NodeProperty which) override {
    // Counted before the checks, so reads that find nothing count too.
    ++counts_.properties[{index, which}];
    if (index >= source_.nodes.size()) return std::nullopt;
    const auto& props = source_.nodes[index].properties;
    auto it = props.find(which);
    // An empty value reads the same as an absent one.
    if (it == props.end() || it->second.empty()) return std::nullopt;
    return it->second;
  }

  std::optional<std::u16string> instance_id(std::uint32_t index) override {
    ++counts_.instance_ids[index];
    if (index >= source_.nodes.size()) return std::nullopt;
    return source_.nodes[index].instance_id;
  }

  std::optional<NodeStatus> status(std::uint32_t index) override {
    if (index >= source_.nodes.size()) return std::nullopt;
    return source_.nodes[index].status;
  }

 private:
  // Held by reference: the source must outlive the set, and later changes to its nodes show
  // through.
  const FakeDeviceNodeSource& source_;
  FakeReadCounts& counts_;
};

}  // namespace

Result<std::unique_ptr<DeviceNodeSet>> FakeDeviceNodeSource::open_present() {
  ++counts_.opens;
  if (open_error) return std::unexpected(*open_error);
  return std::make_unique<FakeNodeSet>(*this, counts_);
}

}  // namespace tovix::platform
