/*
 * Device nodes are built in memory, so tests can run without a phone or the Windows device tree.
 * `fake_node` turns plain strings into the properties of one node, and `phone_nodes` calls it
 * three times to describe a composite phone and its two interfaces.
 */
#pragma once
// Fake device nodes shaped like what Windows reports for a phone and a few other USB devices.

#include <string>
#include <vector>

#include "tovix/platform/fake/fake_device_nodes.hpp"

namespace tovix::driver_helper::testing {

using platform::FakeDeviceNode;
using platform::NodeProperty;

// Empty texts leave the property absent.
inline FakeDeviceNode fake_node(const std::vector<std::string>& hardware_ids,
                                const std::vector<std::string>& compatible_ids, const std::string& instance_id,
                                const std::string& service = "", const std::string& bus_description = "",
                                const std::string& friendly_name = "", const std::string& device_desc = "",
                                const std::string& manufacturer = "") {
  FakeDeviceNode node;
  // Hardware ids are set even when the list is empty, whereas an empty compatible list leaves that
  // property absent.
  node.list(NodeProperty::hardware_ids, hardware_ids);
  if (!compatible_ids.empty()) node.list(NodeProperty::compatible_ids, compatible_ids);
  node.id(instance_id);
  // Skipping empty values lets a caller pass "" to reach a later argument, as the ADB node below
  // does for its service.
  auto text = [&](NodeProperty which, const std::string& value) {
    if (!value.empty()) node.text(which, value);
  };
  text(NodeProperty::service, service);
  text(NodeProperty::bus_reported_desc, bus_description);
  text(NodeProperty::friendly_name, friendly_name);
  text(NodeProperty::device_desc, device_desc);
  text(NodeProperty::manufacturer, manufacturer);
  return node;
}

// A phone as Windows shows it: the composite parent, then MTP (interface 00) and ADB (interface 01).
inline std::vector<FakeDeviceNode> phone_nodes() {
  // The order matters: `kAdbNode` in helper_rig.hpp picks the ADB interface by index 2. Within
  // each node the ids run from most to least specific, for example with `REV_0440` before the same
  // id without it. The MTP node has the service `WUDFWpdMtp`, while the ADB node has no service
  // property at all.
  return {
      fake_node({"USB\\VID_18D1&PID_4EE7&REV_0440", "USB\\VID_18D1&PID_4EE7"},
                {"USB\\DevClass_00&SubClass_00&Prot_00", "USB\\DevClass_00&SubClass_00", "USB\\DevClass_00",
                 "USB\\COMPOSITE"},
                "USB\\VID_18D1&PID_4EE7\\2A3B4C5D", "usbccgp", "Pixel 7", "", "USB Composite Device", "Google"),
      fake_node({"USB\\VID_18D1&PID_4EE7&REV_0440&MI_00", "USB\\VID_18D1&PID_4EE7&MI_00"},
                {"USB\\Class_06&SubClass_01&Prot_01", "USB\\Class_06&SubClass_01", "USB\\Class_06"},
                "USB\\VID_18D1&PID_4EE7&MI_00\\6&2A3B4C5D&0&0000", "WUDFWpdMtp", "MTP", "Pixel 7", "", "Google"),
      fake_node({"USB\\VID_18D1&PID_4EE7&REV_0440&MI_01", "USB\\VID_18D1&PID_4EE7&MI_01"},
                {"USB\\Class_ff&SubClass_42&Prot_01", "USB\\Class_ff&SubClass_42", "USB\\Class_ff"},
                "USB\\VID_18D1&PID_4EE7&MI_01\\6&2A3B4C5D&0&0001", "", "ADB Interface", "", "ADB Interface", "Google"),
  };
}

}  // namespace tovix::driver_helper::testing
