#pragma once
// The user's state folder (XDG_STATE_HOME) moved to one of this process's own
// while it lives: what brivane-flash and the window record, without --log, of
// the simulated devices a bench updates stays out of the user's own log.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

class ScratchUserState {
public:
    ScratchUserState()
        : m_folder(std::filesystem::temp_directory_path() / ("brivane-state-" + std::to_string(::getpid()))) {
        ::setenv("XDG_STATE_HOME", m_folder.c_str(), 1);
    }
    ~ScratchUserState() {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    ScratchUserState(const ScratchUserState&) = delete;
    ScratchUserState& operator=(const ScratchUserState&) = delete;

private:
    std::filesystem::path m_folder;
};
