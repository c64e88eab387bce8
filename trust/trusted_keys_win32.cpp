// Windows: the folder under %ProgramData%, whose access the administrators set.

#include <windows.h>

#include <cstdlib>
#include <filesystem>

#include "image_release.h"

namespace {

std::string Utf8(const std::filesystem::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace

std::string DefaultTrustedKeysFolder() {
    wchar_t data[MAX_PATH];
    const DWORD length = ::GetEnvironmentVariableW(L"ProgramData", data, MAX_PATH);
    std::filesystem::path base =
        length > 0 && length < MAX_PATH ? std::filesystem::path(data) : std::filesystem::path(L"C:\\ProgramData");
    return Utf8(base / L"Brivane" / L"keys");
}

TrustedKeys ReadTrustedKeys(const std::string& folder) {
    namespace fs = std::filesystem;
    TrustedKeys trusted;
    trusted.folder = folder;
    const fs::path root(std::u8string(folder.begin(), folder.end()));
    std::error_code error;
    if (!fs::is_directory(root, error)) return trusted;
    for (fs::directory_iterator at(root, error), end; !error && at != end; at.increment(error)) {
        if (at->path().extension() != L".pem") continue;
        const std::string name = Utf8(at->path());
        if (!TakeTrustedKey(name, trusted)) return trusted;
    }
    if (error) trusted.unsafe = "the trusted keys' folder " + folder + " cannot be read";
    return trusted;
}
