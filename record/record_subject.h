#pragma once
// What a record says an update ran on and with, the same from every front
// end: the port, the serial number of the adapter behind it where the port's
// identity (or a usb:SERIAL name) knows one, and the image. The unit comes
// with the attempt; the station and the program are the keeper's.

#include <string>
#include <vector>

#include "firmware_image.h"
#include "port_discovery.h"
#include "update_record.h"

// known: the identities of the machine's ports (DescribeComPorts); release:
// what the front end found of the image's release, none where unsigned.
RecordSubject SubjectOf(const std::string& port, const std::vector<PortIdentity>& known, const FirmwareImage& image,
                        const std::string& sha256, const RecordRelease& release = {});
