#include <windows.h>

#include <array>
#include <filesystem>
#include <system_error>

#include "record_place.h"
#include "text.h"

Result<std::string> DefaultLogPath() {
    std::array<wchar_t, MAX_PATH + 1> folder{};
    const DWORD length = ::GetEnvironmentVariableW(L"LOCALAPPDATA", folder.data(), MAX_PATH);
    if (length == 0 || length > MAX_PATH)
        return Result<std::string>::Failure("LOCALAPPDATA names no folder for the log");
    return Narrow(std::wstring_view(folder.data(), length)) + "\\Brivane\\updates.jsonl";
}

Status MakeLogFolder(const std::string& logPath) {
    const auto folder = std::filesystem::path(Widen(logPath)).parent_path();
    std::error_code error;
    if (folder.empty() || std::filesystem::is_directory(folder, error)) return Done{};
    std::filesystem::create_directories(folder, error);
    if (error) return Failed("cannot make the folder " + Narrow(folder.wstring()) + ": " + error.message());
    return Done{};
}
