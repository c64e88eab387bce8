#include <unistd.h>

#include <climits>

#include "station_name.h"

std::string StationName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}
