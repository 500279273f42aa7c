// The I/O port space and its access recorder.
#include "machine/port_bus.h"

namespace machine {

void PortBus::claim(uint16_t port, Reader reader, Writer writer) {
    devices_[port] = Device{std::move(reader), std::move(writer)};
}

uint8_t PortBus::read(uint16_t port) {
    uint8_t value = 0xFF;
    auto it = devices_.find(port);
    if (it != devices_.end() && it->second.reader) value = it->second.reader(port);
    if (recording_) accesses_.push_back({port, value, false});
    return value;
}

void PortBus::write(uint16_t port, uint8_t value) {
    if (recording_) accesses_.push_back({port, value, true});
    auto it = devices_.find(port);
    if (it != devices_.end() && it->second.writer) it->second.writer(port, value);
}

std::vector<uint8_t> PortBus::writes_to(uint16_t port) const {
    std::vector<uint8_t> values;
    for (const Access& a : accesses_) {
        if (a.write && a.port == port) values.push_back(a.value);
    }
    return values;
}

}  // namespace machine
