#include <windows.h>

#include <iterator>

#include "station_name.h"
#include "text.h"

std::string StationName() {
    // The DNS host name, as `hostname` prints it; the NetBIOS name is its upper-cased cut.
    wchar_t name[256] = {};
    DWORD size = static_cast<DWORD>(std::size(name));
    if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return {};
    return Narrow(std::wstring_view(name, size));
}
