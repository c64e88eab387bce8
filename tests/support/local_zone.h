#pragma once
// The process's time zone set for one test, as TZ says it ("UTC-3" is three
// hours ahead of UTC), and put back after it.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

class LocalZone {
public:
    explicit LocalZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) m_old = old;
        Set(zone);
    }
    ~LocalZone() { Set(m_old ? m_old->c_str() : nullptr); }
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

private:
    static void Set(const char* zone) {
#ifdef _WIN32
        ::_putenv_s("TZ", zone ? zone : "");
        ::_tzset();
#else
        if (zone) {
            ::setenv("TZ", zone, 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
#endif
    }

    std::optional<std::string> m_old;
};
