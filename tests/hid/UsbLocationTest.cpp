// The USB port of a HID interface on Windows, from location paths and the device tree, without a
// device: the paths and trees here are in the form Windows gives them.
#include <gtest/gtest.h>

#include <map>

#include "UsbLocation.h"

namespace brenvo::hid::win32 {
namespace {

TEST(UsbLocation, ALocationPathGivesTheControllerAndThePortsDownToTheDevice) {
    const struct {
        const char* path;
        const char* port;
    } cases[] = {
        // A device on the root hub, and one behind a hub.
        {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)", "pci1400-3"},
        {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USB(2)", "pci1400-3.2"},
        {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USB(2)#USB(14)", "pci1400-3.2.14"},
        // A controller on a card behind a bridge, another PCI root, letters in PCI numbers.
        {"PCIROOT(0)#PCI(1C04)#PCI(0000)#USBROOT(0)#USB(1)", "pci1c04.pci0000-1"},
        {"PCIROOT(1)#PCI(0300)#USBROOT(0)#USB(4)", "pciroot1.pci0300-4"},
        {"PCIROOT(0)#USBROOT(0)#USB(2)", "pciroot0-2"},
        {"PCIROOT(0)#PCI(1D00)#USBROOT(1)#USB(2)", "pci1d00.usbroot1-2"},
        // Windows writes them in capitals; other letter cases name the same place.
        {"pciroot(0)#pci(1400)#usbroot(0)#usb(3)", "pci1400-3"},
        {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(03)", "pci1400-3"},
        // One function of a composite device: the device's port.
        {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USBMI(1)", "pci1400-3"},
        // No USB port: the ACPI form, a root hub, a device node elsewhere, and what is malformed.
        {"ACPI(_SB_)#ACPI(PCI0)#ACPI(XHC_)#ACPI(RHUB)#ACPI(HS03)", ""},
        {"PCIROOT(0)#PCI(1400)#USBROOT(0)", ""},
        {"PCIROOT(0)#PCI(1F03)", ""},
        {"USBROOT(0)#USB(3)", ""},
        {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(0)", ""},
        {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(256)", ""},
        {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(A)", ""},
        {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#PCI(0000)", ""},
        {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USBMI(1)", ""},
        {"PCIROOT(0)#PCI(14 00)#USBROOT(0)#USB(3)", ""},
        {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#", ""},
        {"PCIROOT(0)##USBROOT(0)#USB(3)", ""},
        {"PCIROOT(0)#PCI()#USBROOT(0)#USB(3)", ""},
        {"PCIROOT(0)#PCI(1400#USBROOT(0)#USB(3)", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PortFromLocationPath(c.path), c.port) << c.path;
    }
}

TEST(UsbLocation, TheFirstOfANodesPathsThatNamesAPortIsTaken) {
    EXPECT_EQ(PortFromLocationPaths({"ACPI(_SB_)#ACPI(PCI0)#ACPI(XHC_)#ACPI(RHUB)#ACPI(HS03)",
                                     "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)"}),
              "pci1400-3");
    EXPECT_EQ(PortFromLocationPaths({"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)",
                                     "ACPI(_SB_)#ACPI(PCI0)#ACPI(XHC_)#ACPI(RHUB)#ACPI(HS03)"}),
              "pci1400-3");
    EXPECT_EQ(PortFromLocationPaths({"ACPI(_SB_)#ACPI(PCI0)"}), "");
    EXPECT_EQ(PortFromLocationPaths({}), "");
}

TEST(UsbLocation, NodesAreToldApartByTheirInstanceIds) {
    const struct {
        const char* id;
        NodeKind kind;
    } cases[] = {
        {"HID\\VID_04D8&PID_F343\\7&2A9C1E5&0&0000", NodeKind::HID_COLLECTION},
        {"HID\\VID_04D8&PID_F343&MI_02\\8&1C0A2B3&0&0000", NodeKind::HID_COLLECTION},
        {"USB\\VID_04D8&PID_F343&MI_02\\7&33B6A4E4&0&0002", NodeKind::USB_FUNCTION},
        {"usb\\vid_04d8&pid_f343&mi_02\\7&33b6a4e4&0&0002", NodeKind::USB_FUNCTION},
        {"USB\\VID_04D8&PID_F343\\6&1A2B3C4D&0&3", NodeKind::USB_DEVICE},
        {"USB\\VID_04D8&PID_003C\\0123456789", NodeKind::USB_DEVICE},
        // "&MI_" in the instance part (a serial number may hold anything) is no function.
        {"USB\\VID_04D8&PID_003C\\AB&MI_12", NodeKind::USB_DEVICE},
        {"BTHENUM\\{00001124-0000-1000-8000-00805F9B34FB}_VID&0002046D_PID&B01A\\9&1&0",
         NodeKind::OTHER},
        {"ACPI\\PNP0C50\\1", NodeKind::OTHER},
        {"USBHID", NodeKind::OTHER},
        {"", NodeKind::OTHER},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KindOfNode(c.id), c.kind) << c.id;
    }
}

// A made-up device tree: each node's instance id, parent and location paths.
struct FakeNode {
    std::string id;
    int parent = 0;  // 0: none
    std::vector<std::string> paths;
};

DeviceTree<int> TreeOf(const std::map<int, FakeNode>& nodes) {
    return {
        [&nodes](int node) -> std::optional<std::string> {
            const auto found = nodes.find(node);
            return found == nodes.end() ? std::nullopt : std::optional(found->second.id);
        },
        [&nodes](int node) -> std::optional<int> {
            const auto found = nodes.find(node);
            return found == nodes.end() || found->second.parent == 0
                       ? std::nullopt
                       : std::optional(found->second.parent);
        },
        [&nodes](int node) {
            const auto found = nodes.find(node);
            return found == nodes.end() ? std::vector<std::string>() : found->second.paths;
        },
    };
}

TEST(UsbLocation, TheDeviceInBothModesIsOnOnePort) {
    // In application mode the device is composite (audio and HID): its HID collection sits under
    // the HID function, under the device. Its bootloader is a plain HID device on the same port.
    const std::string port3 = "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USB(2)";
    const std::map<int, FakeNode> nodes = {
        {1,
         {"PCI\\VEN_8086&DEV_A36D\\3&11583659&0&A0",
          0,
          {"PCIROOT(0)#PCI(1400)", "ACPI(_SB_)#ACPI(PCI0)#ACPI(XHC_)"}}},
        {2,
         {"USB\\VID_05E3&PID_0610\\5&1B8D5E2A&0&3", 1, {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)"}}},
        {10, {"USB\\VID_04D8&PID_F343\\6&2C3D4E5F&0&2", 2, {port3}}},
        {11, {"USB\\VID_04D8&PID_F343&MI_03\\7&1F2E3D4C&0&0003", 10, {port3 + "#USBMI(3)"}}},
        {12, {"HID\\VID_04D8&PID_F343&MI_03\\8&A1B2C3&0&0000", 11, {}}},
        {20, {"USB\\VID_04D8&PID_003C\\6&2C3D4E5F&0&2", 2, {port3}}},
        {21, {"HID\\VID_04D8&PID_003C\\7&3E4F5A6B&0&0000", 20, {}}},
        // A Bluetooth keyboard: its adapter is on USB, but that port is the adapter's.
        {30,
         {"USB\\VID_8087&PID_0AAA\\5&1B8D5E2A&0&10",
          1,
          {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(10)"}}},
        {31, {"BTHENUM\\{00001124-0000-1000-8000-00805F9B34FB}\\8&1&0", 30, {}}},
        {32, {"HID\\{00001124-0000-1000-8000-00805F9B34FB}\\9&1&0", 31, {}}},
        // A device whose node gives no location that names a port, and a node without a parent.
        {40, {"USB\\VID_04D8&PID_003C\\7&1&0&1", 0, {"ACPI(_SB_)#ACPI(PCI0)"}}},
        {41, {"HID\\VID_04D8&PID_003C\\8&2&0&0000", 40, {}}},
        {50, {"HID\\VID_04D8&PID_003C\\8&3&0&0000", 0, {}}},
    };
    const DeviceTree<int> tree = TreeOf(nodes);
    EXPECT_EQ(UsbPortOf(12, tree), "pci1400-3.2") << "application mode, through its HID function";
    EXPECT_EQ(UsbPortOf(21, tree), "pci1400-3.2") << "its bootloader";
    EXPECT_EQ(UsbPortOf(32, tree), "") << "not on USB itself";
    EXPECT_EQ(UsbPortOf(41, tree), "") << "no port in its location paths";
    EXPECT_EQ(UsbPortOf(50, tree), "") << "no USB device above it";
    EXPECT_EQ(UsbPortOf(99, tree), "") << "the system does not know the node";
}

}  // namespace
}  // namespace brenvo::hid::win32
