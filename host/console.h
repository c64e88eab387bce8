#pragma once
// What the programs without a window need of the operating system: their
// arguments, the console they print to, the files they read, and the signals
// that stop them. One source per operating system.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "result.h"

// The arguments as bytes: on POSIX as the program got them, on Windows the
// wide command line as UTF-8, so that no name is lost in a code page.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// The running program's own file (UTF-8), or empty.
std::string ProgramPath();

// First of all at the start: each of fd 0, 1 and 2 that is closed (`<&-`) is
// opened on the null device, so that no descriptor the program opens later is
// taken for one (its event loop's own read as its input, its log written as its
// output). Whether standard input was closed; on Windows, whether the program
// was given no standard input handle (its reads then end at once).
bool OpenClosedStandardStreams();

// Before anything is printed: output never outranks the device (POSIX: a
// closed pipe raises no signal), and Russian texts print as UTF-8 (Windows).
void PrepareOutput();

bool StdoutIsTerminal();
// Writes UTF-8 text to stdout or stderr: to a Windows console as UTF-16
// (WriteConsoleW), so that Cyrillic reads right whatever its code page;
// anywhere else the bytes. False when it could not be written.
bool WriteText(std::FILE* stream, const std::string& text);
// Whether the terminal on stdout erases to the line's end on ESC [ K. On
// Windows the console is asked to take such sequences, which older ones refuse.
bool TerminalTakesEscapes();
// Columns of the terminal stdout shows in, or 0.
int TerminalWidth();

// The whole file, refused unless it is a regular file of at most limit bytes;
// checked without blocking, so a FIFO cannot hold the program. Memory follows
// the file's size, not the limit. Over the limit the reason is "over 16 MiB"
// (the limit's size) with the code kFileTooLarge, so callers word it their way.
constexpr int kFileTooLarge = 1;
Result<std::vector<std::uint8_t>> ReadRegularFile(const std::string& path, std::size_t limit);

// Reads a regular file from its start, handing its bytes on in pieces of at
// most kReadPieceSize, in order, so that memory stays one piece whatever the file's
// size. Checked without blocking, as ReadRegularFile is; other programs may
// append to the file meanwhile (on Windows it is opened shared for that).
constexpr std::size_t kReadPieceSize = 64 * 1024;
using TakePiece = std::function<void(const char* bytes, std::size_t count)>;
Status ReadInPieces(const std::string& path, const TakePiece& take);

// Which file it is, whatever its name: one written anew and renamed over that
// name is another.
struct FileIdentity {
    std::uint64_t device = 0, file = 0;
    bool operator==(const FileIdentity&) const = default;
};

// A regular file opened for reading anywhere in it, in pieces, so that memory
// stays one piece whatever its size. Refused as ReadRegularFile refuses
// (checked without blocking: "not a regular file"), with the system's reason.
class InputFile {
public:
    // shared: other programs may write, rename and delete it meanwhile (on
    // Windows it is opened shared for that, as ReadInPieces opens a log).
    static Result<InputFile> Open(const std::string& path, bool shared = false);
    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    // Its size as the system said at opening; the file may change meanwhile.
    std::uint64_t Size() const { return m_size; }
    FileIdentity Identity() const { return m_identity; }
    // Up to count bytes from offset on: how many (0 at the end), or why not.
    Result<std::size_t> ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t count);

private:
    InputFile(std::intptr_t handle, std::uint64_t size, FileIdentity identity)
        : m_handle(handle), m_size(size), m_identity(identity) {}
    std::intptr_t m_handle = -1;
    std::uint64_t m_size = 0;
    FileIdentity m_identity;
};

// An environment variable's value (UTF-8; on Windows from the wide
// environment, so that no character is lost to a code page), or nothing.
std::optional<std::string> EnvironmentVariable(const std::string& name);

// Writes the file at path whole, or leaves what is there as it was: the bytes
// go to path + ".partial" in the same folder, created anew there without
// following a link (O_CREAT|O_EXCL|O_NOFOLLOW; CREATE_NEW on Windows), and
// that is then renamed over path. Nothing already at either name is opened or
// written through: a symbolic link, a FIFO, a folder or anything else but a
// regular file there is refused, saying what it is ("it is a symbolic link";
// at the temporary name "PATH.partial is in the way: it is a FIFO"). A regular
// file at the temporary name (left by a run that was killed) is removed by
// name first, so a hard link there keeps its bytes. Every other failure says
// the system's reason ("No space left on device", "Read-only file system"),
// and leaves no temporary file. toDisk: the bytes reach the disk before the
// name is taken (a file rewritten often, whose loss a crash can bear, skips that).
// partial: another temporary name in the same folder, for a file that several
// processes rewrite at once, each through a name of its own.
Status WriteFileWhole(const std::string& path, const std::vector<std::uint8_t>& bytes, bool toDisk = true,
                      const std::string& partial = {});

// Where WriteFileWith's bytes go: appended at the end, or written again over
// bytes already written (a header whose sizes are known only after its data).
class OutputFile {
public:
    virtual ~OutputFile() = default;
    virtual Status Append(const std::uint8_t* bytes, std::size_t count) = 0;
    virtual Status WriteAt(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count) = 0;
};
// As WriteFileWhole, with the bytes given by write as it goes, so that a file
// of any size is written in bounded memory. A failure write returns is said,
// and leaves no temporary file and what was at path as it was.
Status WriteFileWith(const std::string& path, const std::function<Status(OutputFile&)>& write, bool toDisk = true,
                     const std::string& partial = {});

// A production log, opened for appending (created if missing); refused when
// it cannot be written or is not a regular file.
using LogFile = std::intptr_t;
Result<LogFile> OpenAppendLog(const std::string& path);
// The whole text in one write at the file's end, so that records of several
// updaters sharing the log never interleave or overwrite each other. Refused
// with the reason (a full disk) when it cannot be written whole; on POSIX what
// was written of it is taken back, so the next record starts a line of its own.
// A log whose last line was not ended (torn by a crash) gets a line end first.
Status AppendWhole(LogFile log, const std::string& record);
void CloseLog(LogFile log);

// The signals that stop an update (Ctrl+C first), and the one that tells of a
// resized terminal (0 where there is none).
std::vector<int> StopSignals();
int ResizeSignal();
// Keeps these from every thread started after this, so the event loop alone takes them.
void HoldSignals(const std::vector<int>& signals);
