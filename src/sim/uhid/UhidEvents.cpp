/*
 * Builds the events sent to the kernel and turns its output events into reports for the simulated
 * device. Each builder starts from a zeroed event of its type and fills in only the fields that
 * type needs.
 */
#include "UhidEvents.h"

#include <linux/input.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace brenvo::sim::uhid {
namespace {

uhid_event Event(std::uint32_t type) {
    uhid_event event;
    // Clears the whole union, so no stray stack bytes go out with an event and unset fields read
    // as zero.
    std::memset(&event, 0, sizeof(event));
    event.type = type;
    return event;
}

// The text, cut to the field's size with its terminating zero kept.
template <std::size_t N>
void CopyText(std::uint8_t (&field)[N], const std::string& text) {
    // One byte is kept for the terminator: a 64-byte field takes at most 63 characters, and longer
    // text is cut silently.
    const std::size_t length = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), length);
    field[length] = 0;
}

}  // namespace

uhid_event CreateEvent(const UhidIdentity& identity) {
    uhid_event event = Event(UHID_CREATE2);
    uhid_create2_req& create = event.u.create2;
    CopyText(create.name, identity.name);
    CopyText(create.phys, identity.phys);
    CopyText(create.uniq, identity.uniq);
    create.bus = BUS_USB;
    create.vendor = identity.vendorId;
    create.product = identity.productId;
    create.rd_size = static_cast<std::uint16_t>(REPORT_DESCRIPTOR.size());
    std::memcpy(create.rd_data, REPORT_DESCRIPTOR.data(), REPORT_DESCRIPTOR.size());
    return event;
}

uhid_event DestroyEvent() {
    return Event(UHID_DESTROY);
}

uhid_event InputEvent(const std::uint8_t* data) {
    uhid_event event = Event(UHID_INPUT2);
    event.u.input2.size = hid::REPORT_DATA_SIZE;
    std::memcpy(event.u.input2.data, data, hid::REPORT_DATA_SIZE);
    return event;
}

uhid_event GetReportRefusal(std::uint32_t id) {
    uhid_event event = Event(UHID_GET_REPORT_REPLY);
    // The kernel matches a reply to its waiting request by this id, so it must be the one that
    // came with the request.
    event.u.get_report_reply.id = id;
    event.u.get_report_reply.err = EIO;
    return event;
}

uhid_event SetReportRefusal(std::uint32_t id) {
    uhid_event event = Event(UHID_SET_REPORT_REPLY);
    event.u.set_report_reply.id = id;
    event.u.set_report_reply.err = EIO;
    return event;
}

std::array<std::uint8_t, hid::REPORT_SIZE> OutputReport(const uhid_output_req& output) {
    std::array<std::uint8_t, hid::REPORT_SIZE> report{};
    const std::size_t size = std::min<std::size_t>(output.size, UHID_DATA_MAX);
    // With size 65, skip is 1 and count 64; with size 10, skip is 0 and count 10, leaving the last
    // 54 data bytes zero. Byte 0 of the report stays 0 in both cases.
    const std::size_t skip = size > hid::REPORT_DATA_SIZE ? 1 : 0;
    const std::size_t count = std::min<std::size_t>(size - skip, hid::REPORT_DATA_SIZE);
    std::memcpy(report.data() + 1, output.data + skip, count);
    return report;
}

}  // namespace brenvo::sim::uhid
