#include "record_subject.h"

#include "text.h"

namespace {

std::string AdapterSerial(const std::string& port, const std::vector<PortIdentity>& known) {
    if (port.rfind(kUsbPrefix, 0) == 0) return port.substr(sizeof kUsbPrefix - 1);
    const auto identity = FindPort(port, known);
    return identity ? identity->serial : std::string();
}

}  // namespace

RecordSubject SubjectOf(const std::string& port, const std::vector<PortIdentity>& known, const FirmwareImage& image,
                        const std::string& sha256, const RecordRelease& release) {
    return {port, AdapterSerial(port, known), ToUtf8(DeviceTitle(image)), image.iLength, sha256, {}, {}, release};
}
