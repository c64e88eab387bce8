#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "record_place.h"

Result<std::string> DefaultLogPath() {
    // A relative XDG_STATE_HOME is invalid and ignored, as the base directory rules say.
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') return std::string(state) + "/brivane/updates.jsonl";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.local/state/brivane/updates.jsonl";
    return Result<std::string>::Failure("neither XDG_STATE_HOME nor HOME names a folder for the log");
}

Status MakeLogFolder(const std::string& logPath) {
    const auto folder = std::filesystem::path(logPath).parent_path();
    std::error_code error;
    if (folder.empty() || std::filesystem::is_directory(folder, error)) return Done{};
    std::filesystem::create_directories(folder, error);
    if (error) return Failed("cannot make the folder " + folder.string() + ": " + error.message());
    return Done{};
}
