// Linux: the folder and its keys must be writable by their owner and root only.

#include <sys/stat.h>

#include <filesystem>

#include "image_release.h"

namespace {

// Why path's bits let others change it, or nothing.
std::string Writable(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return path + " cannot be looked at";
    // Looks at the group and other write bits: mode 0644 passes, 0664 does not. stat follows
    // links, so the target's mode is judged.
    if (status.st_mode & (S_IWGRP | S_IWOTH))
        return path + " may be written by others than its owner, so no key in it is trusted";
    return {};
}

}  // namespace

std::string DefaultTrustedKeysFolder() { return "/etc/brivane/keys"; }

TrustedKeys ReadTrustedKeys(const std::string& folder) {
    namespace fs = std::filesystem;
    TrustedKeys trusted;
    trusted.folder = folder;
    std::error_code error;
    if (!fs::is_directory(folder, error)) return trusted;
    // The folder comes before its files, since whoever may write it could add or swap keys.
    if (auto why = Writable(folder); !why.empty()) {
        trusted.unsafe = "the trusted keys' folder " + why;
        return trusted;
    }
    // The error_code forms do not throw; a failed step ends the loop and is reported after it.
    for (fs::directory_iterator at(folder, error), end; !error && at != end; at.increment(error)) {
        const fs::path& path = at->path();
        if (path.extension() != ".pem") continue;
        const std::string name = path.string();
        if (auto why = Writable(name); !why.empty()) {
            trusted.unsafe = "the trusted key " + why;
            return trusted;
        }
        // Keys taken earlier stay in the list when a later one fails, so a caller must look at
        // unsafe before using keys.
        if (!TakeTrustedKey(name, trusted)) return trusted;
    }
    if (error) trusted.unsafe = "the trusted keys' folder " + folder + " cannot be read: " + error.message();
    return trusted;
}
