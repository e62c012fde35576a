// The events the bridge sends the kernel, and what it takes from the kernel's output reports: the
// device as hidraw and hidapi would see the real one over USB.
#pragma once

#include <linux/uhid.h>

#include <array>
#include <cstdint>
#include <string>

#include "HidPlatform.h"

namespace brenvo::sim::uhid {

// A vendor-page application collection with one 64-byte input and one 64-byte output report and
// no report ids, as the device declares itself: hidraw then passes reports of 64 data bytes, and
// hidapi's writes of report id 0 plus 64 bytes reach the device as they do over USB.
inline constexpr std::array<std::uint8_t, 28> REPORT_DESCRIPTOR = {
    0x06, 0x00, 0xFF,  // usage page: vendor defined 0xFF00
    0x09, 0x01,        // usage 1
    0xA1, 0x01,        // collection: application
    0x15, 0x00,        //   logical minimum 0
    0x26, 0xFF, 0x00,  //   logical maximum 255
    0x75, 0x08,        //   report size: 8 bits
    0x95, 0x40,        //   report count: 64
    0x09, 0x01,        //   usage 1
    0x81, 0x02,        //   input: data, variable, absolute
    0x95, 0x40,        //   report count: 64
    0x09, 0x01,        //   usage 1
    0x91, 0x02,        //   output: data, variable, absolute
    0xC0,              // end collection
};

// Who the device says it is. The product string is the name; the serial-number string is uniq,
// which hidapi reports as the serial number of a device without a USB parent.
struct UhidIdentity {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string name;
    std::string phys;
    std::string uniq;
};

uhid_event CreateEvent(const UhidIdentity& identity);
uhid_event DestroyEvent();
// An input report of the device's 64 data bytes.
uhid_event InputEvent(const std::uint8_t* data);
// The device has no feature reports: a get or set is refused at once, so the kernel never waits.
uhid_event GetReportRefusal(std::uint32_t id);
uhid_event SetReportRefusal(std::uint32_t id);

// The 65-byte report (report id 0, then 64 data bytes) that the simulated device's WriteReport
// takes, from an output event. A report of more than 64 bytes begins with its report id (the
// descriptor numbers none, so hidraw passes hidapi's 0 on): it is dropped. One of 64 bytes or
// fewer is taken as data alone, filled up with zeros as the HID core fills a short report.
std::array<std::uint8_t, hid::REPORT_SIZE> OutputReport(const uhid_output_req& output);

}  // namespace brenvo::sim::uhid
