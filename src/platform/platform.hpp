// The one interface to the operating system. Everything above this file is portable; each
// operation here has one implementation per OS folder (linux/, windows/).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tv {

// An error is one short Spanish sentence. A few errors are recognised by kind, never by text.
// cut: the connection closed (or broke) before any reply came, after the request was sent.
// unanswered: the request was sent on an open connection and no reply came before the deadline
// (a connection dropped without a word on the way looks exactly so).
enum class ErrorKind { plain, unpaired, elevationDeclined, cut, unanswered };

// Where a failure to reach the service comes from, as far as the shop can act on it: the page's
// advice follows it. none: not a failure of the link (or nothing known about it).
enum class NetCause {
    none,
    noNetwork,   // the name, the route or the service's address cannot be reached
    proxyDown,   // the proxy itself cannot be found or reached
    proxyAuth,   // the proxy wants a user and password, or refused those given
    proxyBlocks, // the proxy refuses to let the connection through
    proxyCuts,   // the proxy closed the connection before any reply
    inspected,   // a certificate not from the service: a proxy or an antivirus opens the link
    certificate, // any other fault of the certificate or of the secure channel
    clock,       // the certificate reads as not yet valid or expired: often the computer's date
    serviceDown, // the service (or the proxy on its behalf) says it cannot answer now
};

// status: the HTTP status behind the error (the service's or the proxy's), 0 when none; it stays
// out of the sentences the shop reads.
struct Error {
    std::string text;
    ErrorKind kind = ErrorKind::plain;
    NetCause cause = NetCause::none;
    int status = 0;
};

template <class T = void> using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) {
    return std::unexpected(Error{std::move(text)});
}

} // namespace tv

namespace tv::platform {

// ---- process and environment ----

// The program's arguments as UTF-8 (without the program name).
std::vector<std::string> commandLine(int argc, char** argv);
// Empty when unset.
std::string getEnv(const std::string& name);
std::string tempDir();
// The per-user data folder: %LOCALAPPDATA%\TaveloVarno on Windows, $XDG_DATA_HOME/TaveloVarno
// (default ~/.local/share/TaveloVarno) on Linux; TaveloVarno in the temporary folder otherwise.
std::string defaultDataDir();
// Empty when it cannot be read.
std::string hostName();
// "windows" or "linux"; the architecture word is "amd64" on x86-64.
std::string_view osWord();
std::string_view archWord();
void writeStderr(std::string_view text);
// Called once at start-up: blocks of 128 KiB or more go back to the system as soon as they are
// freed. Left to itself, the C library of Linux raises that limit to the largest block freed so
// far and then keeps up to twice as much cached, so a few oversize replies from the service would
// leave tens of MB held for good. The Windows heap already returns large blocks.
void returnLargeBlocksOnFree();
// Called once at start-up: every thread allocates from one of two heaps. Left to itself, the C
// library of Linux gives each new thread a heap of its own, up to eight per core, hands a heap on
// only once its threads have ended, and never gives one back; each keeps its free top resident, and
// the trim below cannot reach the top of any heap but the first. The local server runs each request
// on a thread of its own, so bursts of requests left more heaps behind them. With one heap, the
// accepting thread's per-socket records land among the sessions' blocks again and pin their pages;
// two held the least after bursts of abuse. A no-op on Windows, whose threads share the
// process heap.
void limitHeaps();
// Gives the system back the free memory of every heap, whole pages in the middle of a heap too,
// after small blocks freed in numbers (a burst of connections gone). Takes a millisecond or two;
// not for every free. A no-op on Windows, whose heap decommits free pages of its own accord.
void releaseFreeMemory();
// Error box titled "Tavelo Varno" on Windows; standard error elsewhere.
void showError(const std::string& message);
// Lets another process put its window in front of ours: a second start calls it before asking
// the running agent to show itself, or Windows keeps that window behind the others. Nothing to
// do elsewhere.
void allowOthersToComeForward();
// This process's id, as the system names it to other processes.
std::uint32_t currentProcessId();
// Waits at most `limit` for the process with this id to end. True once it has ended, or when
// there is no such process; false while it still runs at the limit (or cannot be watched).
bool waitProcessEnd(std::uint32_t pid, std::chrono::milliseconds limit);

// ---- files (paths are UTF-8) ----

std::string joinPath(const std::string& dir, const std::string& name);
Result<> makeDirs(const std::string& path, int mode);
Result<std::string> readFile(const std::string& path);
// Creates or truncates with the given permissions; with sync the data reaches the disk before
// this returns.
Result<> writeFile(const std::string& path, std::string_view data, int mode, bool sync = false);
Result<> renameReplace(const std::string& from, const std::string& to);
// The whole of a regular file of at most `limit` bytes. Devices, pipes and folders are refused,
// for they may never end or be no file at all; so is a longer file, before it is read.
Result<std::string> readRegularFile(const std::string& path, std::size_t limit);
// Puts data at path through a new file made beside it and renamed over it: nobody sees half a
// file, and a link at path is replaced, never followed. A new file gets `mode`; a file that was
// there keeps its own.
Result<> replaceFile(const std::string& path, std::string_view data, int mode);
Result<> removeFile(const std::string& path);
bool pathExists(const std::string& path);

// A file opened for appending (the log). Move-only owner of the OS handle.
class AppendFile {
public:
    AppendFile() = default;
    AppendFile(AppendFile&& other) noexcept;
    AppendFile& operator=(AppendFile&& other) noexcept;
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;
    ~AppendFile();
    static Result<AppendFile> open(const std::string& path, int mode);
    bool write(std::string_view data);
    bool isOpen() const { return handle_ != -1; }

private:
    std::intptr_t handle_ = -1;
};

// ---- randomness and time ----

// n bytes from the system's cryptographically secure source.
Result<std::string> randomBytes(std::size_t n);

struct LocalTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    long nanos = 0;
    int offsetSeconds = 0; // east of UTC
};
LocalTime localTime(std::chrono::system_clock::time_point t);

// ---- token protection: the same user gets the bytes back, anybody else fails ----

Result<std::string> protect(std::string_view plain);
Result<std::string> unprotect(std::string_view sealed);

// ---- the single-instance port ----

// A listening TCP socket on 127.0.0.1:port, bound exclusively (no address reuse on Windows).
// The handle is the native socket, ready to be adopted by the local server.
Result<std::intptr_t> listenLoopback(std::uint16_t port);
void closeSocket(std::intptr_t socket);

// ---- service client (HTTP) ----

struct HttpRequest {
    std::string method;
    std::string url;
    // Extra header lines, name and value.
    std::vector<std::pair<std::string, std::string>> headers;
    bool hasBody = false;
    std::string body;
    // "http://host:port" to go through, empty for a direct connection.
    std::string proxy;
    // At most this much of the reply body is kept; the rest is not read.
    std::size_t maxBody = 0;
};

struct HttpReply {
    int status = 0;
    std::string body;
};

// Sends one request with the process's shared client: connections kept alive and reused, server
// certificates checked against the system's roots, at most 10 redirects (http and https only).
// Blocks until the reply has been read, the deadline has passed or stop is requested; the last
// two end it promptly. A failure to read the body once the reply has begun is not an error: what
// was read is kept. Safe to call from several threads at once.
Result<HttpReply> httpSend(const HttpRequest& request, std::stop_token stop,
                           std::chrono::steady_clock::time_point deadline);

// The proxy the system's own settings give for url (used when the environment names none):
// "http://host:port", or empty for a direct connection; source says where it came from, for
// the log. Windows: the user's proxy settings, their automatic configuration script or
// automatic detection; where the user's settings name no proxy, the machine-wide WinHTTP proxy.
// Linux: none (the environment is the system's setting there).
struct SystemProxy {
    std::string proxy;
    std::string source;
};
SystemProxy systemProxy(const std::string& url);

// ---- printers: spooler, serial ports, discovery ----

// One spooler queue with the fields discovery and status read (a null text reads as empty).
// On Linux a CUPS destination: its make-and-model as driver, its device URI as port, and its
// state and reasons mapped onto the Windows attribute and status bits.
struct SpoolerQueue {
    std::string PrinterName;
    std::string PortName;
    std::string DriverName;
    std::uint32_t Attributes = 0;
    std::uint32_t Status = 0;
};
// Every local and connected queue; empty when the spooler cannot be asked.
std::vector<SpoolerQueue> enumPrinters();

// One USB printer device interface, in the order the system lists them. Key is the interface's
// key name (it carries VID_xxxx&PID_xxxx when known); Linked is true only when the device is
// plugged in now. On Linux the usblp nodes, with /dev/usb/lpN as the port name.
struct USBInterface {
    std::string Key;
    std::string PortName;
    std::string Description;
    bool Linked = false;
};
std::vector<USBInterface> listUSBInterfaces();

// The system's serial map: device name (the owning driver on Linux) and port name (COM3, or
// the device path on Linux), in the order the system lists them.
struct SerialEntry {
    std::string Device;
    std::string Port;
};
std::vector<SerialEntry> listSerialMap();

// Whether a print target names a serial port rather than a queue: COM1 to COM999 in any letter
// case on Windows, any path beginning with a slash on Linux.
bool isSerialTarget(std::string_view target);
// Whether a queue's port may be a USB printer port (USB001 on Windows, /dev/usb/lp0 on Linux),
// so that the USB port list is worth reading.
bool mayBeUSBPrinterPort(std::string_view port);
// The name of the queue this program creates. CUPS refuses spaces in queue names.
std::string_view ownQueueName();

// Where raw output failed, with the system's own text for why.
enum class OutputStage { open, start, write };
struct OutputError {
    OutputStage stage;
    std::string systemText;
};
using OutputResult = std::expected<void, OutputError>;

// One RAW spooler document holding exactly these bytes, named docName in the queue.
OutputResult spoolRaw(const std::string& queue, std::string_view data, const std::string& docName);
// Writes the bytes to a device target: a serial port gets 9600 8N1 and a write time limit of
// 5 s plus 2 ms per byte offered; a regular file (tests) is appended to. Stages open and write.
OutputResult writeDevice(const std::string& target, std::string_view data);
// When a device target exists but this user may not write to it: one Spanish clause saying what
// to do (on Linux, the group to join and how); empty when it is writable, missing, or the system
// has no such rule (Windows).
std::string deviceAccessHint(const std::string& path);

// ---- elevation, shell and uninstaller ----

// Opens the URL in the user's default browser without waiting; failures are silent.
void openBrowser(const std::string& url);
// Whether this process already has administrator rights (TokenElevation; root on Linux).
bool processElevated();
// Runs argv[0] with the rest as its arguments, window hidden and no console, and waits for it
// to end with no time limit. Gives its exit status; when output is given it receives what the
// program wrote to its standard error (Linux only; empty on Windows).
Result<int> runAndWait(const std::vector<std::string>& argv, std::string* output = nullptr);
// Starts program with administrator rights ("runas": Windows asks the user), parameters being
// its command line after the program, its window hidden, and waits at most `limit` for it to
// end. A declined prompt is an error of kind elevationDeclined. Windows only: elsewhere it fails.
Result<> runElevatedAndWait(const std::string& program, const std::string& parameters,
                            std::chrono::milliseconds limit);
// How this system creates a queue: an elevated PowerShell script (Windows) or lpadmin (Linux).
enum class QueueTool { powershell, lpadmin };
QueueTool queueTool();

// The full path of the running program's own file.
Result<std::string> executablePath();
// Starts a program through the system shell (ShellExecuteW "open" on Windows; a detached child
// on Linux) without waiting for it.
Result<> shellOpen(const std::string& path);

} // namespace tv::platform
