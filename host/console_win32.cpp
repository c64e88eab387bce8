// The other system headers need windows.h first.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <algorithm>
#include <csignal>
#include <utility>

#include "bounded_read.h"
#include "console.h"
#include "text.h"

namespace {

std::string ErrorText(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::u16string message(reinterpret_cast<const char16_t*>(text), length);
    ::LocalFree(text);
    while (!message.empty() && (message.back() == u'\n' || message.back() == u'\r' || message.back() == u'.'))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(error) : ToUtf8(message);
}

}  // namespace

std::vector<std::string> ProgramArguments(int, char**) { return CommandLineArguments(); }

// A closed handle is no descriptor a later one takes: only say whether there is none.
bool OpenClosedStandardStreams() {
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    return input == nullptr || input == INVALID_HANDLE_VALUE;
}

void PrepareOutput() { ::SetConsoleOutputCP(CP_UTF8); }

bool StdoutIsTerminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

namespace {

HANDLE ConsoleOf(std::FILE* stream) {
    const HANDLE handle = ::GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    return ::GetConsoleMode(handle, &mode) ? handle : nullptr;
}

}  // namespace

bool WriteText(std::FILE* stream, const std::string& text) {
    const HANDLE console = ConsoleOf(stream);
    if (!console) return std::fputs(text.c_str(), stream) >= 0 && std::fflush(stream) == 0;
    std::fflush(stream);  // whatever went through the stream before comes first
    const std::wstring wide = Widen(text);
    for (std::size_t done = 0; done < wide.size();) {
        DWORD written = 0;
        if (!::WriteConsoleW(console, wide.data() + done, static_cast<DWORD>(wide.size() - done), &written, nullptr) ||
            written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

bool TerminalTakesEscapes() {
    const HANDLE console = ConsoleOf(stdout);
    DWORD mode = 0;
    if (!console || !::GetConsoleMode(console, &mode)) return false;
    return ::SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int TerminalWidth() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

Result<std::vector<std::uint8_t>> ReadRegularFile(const std::string& path, std::size_t limit) {
    using Bytes = Result<std::vector<std::uint8_t>>;
    const HANDLE file = ::CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Bytes::Failure(ErrorText(::GetLastError()));
    LARGE_INTEGER size{};
    if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileSizeEx(file, &size)) {
        ::CloseHandle(file);
        return Bytes::Failure("not a regular file");
    }
    auto bytes = ReadBounded(static_cast<std::uint64_t>(std::max<LONGLONG>(size.QuadPart, 0)), limit,
                             [file](std::uint8_t* into, std::size_t count) -> Result<std::size_t> {
                                 DWORD read = 0;
                                 if (!::ReadFile(file, into, static_cast<DWORD>(count), &read, nullptr))
                                     return Result<std::size_t>::Failure(ErrorText(::GetLastError()));
                                 return std::size_t{read};
                             });
    ::CloseHandle(file);
    return bytes;
}

Status ReadInPieces(const std::string& path, const TakePiece& take) {
    // Shared for writing and deleting too: a station appends to its log while it is read.
    const HANDLE file =
        ::CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Failed(ErrorText(::GetLastError()));
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        ::CloseHandle(file);
        return Failed("not a regular file");
    }
    std::vector<char> piece(kReadPieceSize);
    for (;;) {
        DWORD read = 0;
        if (!::ReadFile(file, piece.data(), static_cast<DWORD>(piece.size()), &read, nullptr)) {
            const DWORD error = ::GetLastError();
            ::CloseHandle(file);
            return Failed(ErrorText(error));
        }
        if (read == 0) break;
        take(piece.data(), read);
    }
    ::CloseHandle(file);
    return Done{};
}

Result<InputFile> InputFile::Open(const std::string& path, bool shared) {
    const DWORD share = shared ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : FILE_SHARE_READ;
    const HANDLE file =
        ::CreateFileW(Widen(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Result<InputFile>::Failure(ErrorText(::GetLastError()));
    LARGE_INTEGER size{};
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileSizeEx(file, &size) ||
        !::GetFileInformationByHandle(file, &info)) {
        ::CloseHandle(file);
        return Result<InputFile>::Failure("not a regular file");
    }
    const FileIdentity identity{info.dwVolumeSerialNumber,
                                (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
    return InputFile(reinterpret_cast<std::intptr_t>(file),
                     static_cast<std::uint64_t>(std::max<LONGLONG>(size.QuadPart, 0)), identity);
}

InputFile::InputFile(InputFile&& other) noexcept
    : m_handle(std::exchange(other.m_handle, -1)), m_size(other.m_size), m_identity(other.m_identity) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    if (this != &other) {
        if (m_handle != -1) ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));
        m_handle = std::exchange(other.m_handle, -1);
        m_size = other.m_size;
        m_identity = other.m_identity;
    }
    return *this;
}

InputFile::~InputFile() {
    if (m_handle != -1) ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

Result<std::size_t> InputFile::ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
    if (!::ReadFile(reinterpret_cast<HANDLE>(m_handle), into, chunk, &read, &at)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_HANDLE_EOF) return std::size_t{0};
        return Result<std::size_t>::Failure(ErrorText(error));
    }
    return std::size_t{read};
}

std::optional<std::string> EnvironmentVariable(const std::string& name) {
    const wchar_t* value = ::_wgetenv(Widen(name).c_str());
    if (!value) return std::nullopt;
    return Narrow(value);
}

namespace {

// What stands at a name instead of a plain file ("a directory"), or empty.
std::string NotAFile(DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return "a symbolic link";  // or a junction: a link all the same
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "a directory";
    if (attributes & FILE_ATTRIBUTE_DEVICE) return "a device";
    return {};
}

// A file of this name made for writing: CREATE_NEW opens nothing that is
// already there, and FILE_FLAG_OPEN_REPARSE_POINT follows no link.
Result<HANDLE> CreateNew(const std::string& path) {
    const std::wstring wide = Widen(path);
    for (int tries = 0;; ++tries) {
        const HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file != INVALID_HANDLE_VALUE) return file;
        const DWORD error = ::GetLastError();
        // Whatever the error says (a folder there gives "access denied"), what is there decides.
        const DWORD attributes = ::GetFileAttributesW(wide.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return Result<HANDLE>::Failure(ErrorText(error));
        const std::string inTheWay = Printable(path) + " is in the way: ";
        if (const std::string kind = NotAFile(attributes); !kind.empty())
            return Result<HANDLE>::Failure(inTheWay + "it is " + kind);
        // A file left by a run that was killed.
        if (tries > 0) return Result<HANDLE>::Failure(inTheWay + ErrorText(error));
        if (!::DeleteFileW(wide.c_str())) return Result<HANDLE>::Failure(inTheWay + ErrorText(::GetLastError()));
    }
}

Status WriteAllAt(HANDLE file, std::uint64_t offset, const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t done = 0; done < count;) {
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(count - done, 1u << 30));
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset + done);
        at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
        DWORD written = 0;
        if (!::WriteFile(file, bytes + done, chunk, &written, &at)) return Failed(ErrorText(::GetLastError()));
        if (written == 0) return Failed(ErrorText(ERROR_DISK_FULL));
        done += written;
    }
    return Done{};
}

class FileOutput : public OutputFile {
public:
    explicit FileOutput(HANDLE file) : m_file(file) {}
    Status Append(const std::uint8_t* bytes, std::size_t count) override {
        Status written = WriteAllAt(m_file, m_end, bytes, count);
        if (written) m_end += count;
        return written;
    }
    Status WriteAt(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count) override {
        if (offset > m_end || count > m_end - offset) return Failed("written past its end");
        return WriteAllAt(m_file, offset, bytes, count);
    }

private:
    HANDLE m_file;
    std::uint64_t m_end = 0;
};

}  // namespace

Status WriteFileWith(const std::string& path, const std::function<Status(OutputFile&)>& write, bool toDisk,
                     const std::string& partialName) {
    const std::wstring wide = Widen(path);
    if (const DWORD there = ::GetFileAttributesW(wide.c_str()); there != INVALID_FILE_ATTRIBUTES) {
        if (const std::string kind = NotAFile(there); !kind.empty()) return Failed("it is " + kind);
    }
    const std::string partial = partialName.empty() ? path + ".partial" : partialName;
    const auto file = CreateNew(partial);
    if (!file) return Failed(file.Reason());
    FileOutput out(*file);
    Status written = write(out);
    // On the disk before the name is taken, so that a crash leaves the old file or the new one, whole.
    if (written && toDisk && !::FlushFileBuffers(*file)) written = Failed(ErrorText(::GetLastError()));
    ::CloseHandle(*file);
    const std::wstring partialWide = Widen(partial);
    if (written &&
        !::MoveFileExW(partialWide.c_str(), wide.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        written = Failed(ErrorText(::GetLastError()));
    }
    if (!written) ::DeleteFileW(partialWide.c_str());
    return written;
}

Status WriteFileWhole(const std::string& path, const std::vector<std::uint8_t>& bytes, bool toDisk,
                      const std::string& partial) {
    return WriteFileWith(
        path, [&](OutputFile& out) { return out.Append(bytes.data(), bytes.size()); }, toDisk, partial);
}

Result<LogFile> OpenAppendLog(const std::string& path) {
    // FILE_APPEND_DATA, never FILE_WRITE_DATA: every write lands at the end,
    // whoever else appends. Read too where it may be, to see whether its last
    // line was ended.
    const auto open = [&](DWORD access) {
        return ::CreateFileW(Widen(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE file = open(FILE_APPEND_DATA | FILE_READ_DATA);
    if (file == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) file = open(FILE_APPEND_DATA);
    if (file == INVALID_HANDLE_VALUE) return Result<LogFile>::Failure(ErrorText(::GetLastError()));
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        ::CloseHandle(file);
        return Result<LogFile>::Failure("not a regular file");
    }
    return reinterpret_cast<LogFile>(file);
}

namespace {

// Whether the log's last line was ended; a log that cannot be read is taken as it is.
bool EndsLine(HANDLE file) {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file, &size) || size.QuadPart == 0) return true;
    const auto last = static_cast<std::uint64_t>(size.QuadPart - 1);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(last & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(last >> 32);
    char byte = '\n';
    DWORD read = 0;
    return !::ReadFile(file, &byte, 1, &read, &at) || read != 1 || byte == '\n';
}

}  // namespace

Status AppendWhole(LogFile log, const std::string& record) {
    // A line torn by a crash mid-write is ended first, in the same write, so
    // that it stays the only bad line.
    const std::string text = EndsLine(reinterpret_cast<HANDLE>(log)) ? record : "\n" + record;
    DWORD written = 0;
    if (!::WriteFile(reinterpret_cast<HANDLE>(log), text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
        return Failed(ErrorText(::GetLastError()));
    // The append-only handle cannot shorten the file, so a short write is only told.
    if (written != text.size()) return Failed("only " + std::to_string(written) + " of its bytes were written");
    return Done{};
}

void CloseLog(LogFile log) { ::CloseHandle(reinterpret_cast<HANDLE>(log)); }

// Ctrl+C, and Ctrl+Break or the console closing as SIGTERM (see the event loop).
std::vector<int> StopSignals() { return {SIGINT, SIGTERM}; }

int ResizeSignal() { return 0; }

void HoldSignals(const std::vector<int>&) {}

std::string ProgramPath() {
    std::wstring path(32768, L'\0');
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length);
    return Narrow(path);
}
