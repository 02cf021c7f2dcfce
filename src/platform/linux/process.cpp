// Process, environment, host name and the error box on Linux.
#include "platform/platform.hpp"
#include "platform/session.hpp"
#include "platform/system_texts.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <malloc.h>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace tv::platform {

std::vector<std::string> commandLine(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    return args;
}

std::string getEnv(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return v ? std::string(v) : std::string();
}

std::string tempDir() {
    std::string t = getEnv("TMPDIR");
    return t.empty() ? std::string("/tmp") : t;
}

std::string defaultDataDir() {
    std::string base = getEnv("XDG_DATA_HOME");
    if (base.empty()) {
        std::string home = getEnv("HOME");
        if (!home.empty()) base = joinPath(home, ".local/share");
    }
    if (base.empty()) base = tempDir();
    return joinPath(base, "TaveloVarno");
}

std::string hostName() {
    char buf[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
}

std::string_view osWord() {
    return "linux";
}
std::string_view archWord() {
    return "amd64";
}
const SystemTexts& systemTexts() {
    static const SystemTexts texts{
        "(inicio de la sesión)",
        "CUPS",
        "Tavelo Varno se quita con el gestor de paquetes: sudo apt remove tavelo-varno",
        // The key sits in the user's configuration folder: another user, or a key removed.
        "(¿otro usuario, o se borró la clave de este?)",
        "sin icono y sin abrir la página en el navegador (pruebas)",
        "busca la impresora, crea la cola y escribe el resultado en este fichero",
        "sin efecto en este sistema",
        "cierra el Tavelo Varno en marcha y espera a que termine",
    };
    return texts;
}

void returnLargeBlocksOnFree() {
    // Setting either limit by hand turns off the library's own raising of both.
    constexpr int limit = 128 * 1024;
    mallopt(M_MMAP_THRESHOLD, limit);
    mallopt(M_TRIM_THRESHOLD, limit);
}

void limitHeaps() {
    mallopt(M_ARENA_MAX, 2);
}

void releaseFreeMemory() {
    malloc_trim(0);
}

void writeStderr(std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(2, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void showError(const std::string& message) {
    writeStderr("Tavelo Varno: " + message + "\n");
}

void allowOthersToComeForward() {}

Result<std::string> randomBytes(std::size_t n) {
    std::string out(n, '\0');
    std::size_t done = 0;
    while (done < n) {
        ssize_t got = ::getrandom(out.data() + done, n - done, 0);
        if (got < 0) return fail("no se pudo leer el azar del sistema");
        done += static_cast<std::size_t>(got);
    }
    return out;
}

LocalTime localTime(std::chrono::system_clock::time_point t) {
    auto since = t.time_since_epoch();
    auto secs = std::chrono::floor<std::chrono::seconds>(since);
    std::time_t tt = static_cast<std::time_t>(secs.count());
    std::tm tm{};
    ::localtime_r(&tt, &tm);
    LocalTime lt;
    lt.year = tm.tm_year + 1900;
    lt.month = tm.tm_mon + 1;
    lt.day = tm.tm_mday;
    lt.hour = tm.tm_hour;
    lt.minute = tm.tm_min;
    lt.second = tm.tm_sec;
    lt.nanos = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count());
    lt.offsetSeconds = static_cast<int>(tm.tm_gmtoff);
    return lt;
}

std::uint32_t currentProcessId() {
    return static_cast<std::uint32_t>(::getpid());
}

namespace {

// Whether the process is gone: no such id, or only its exit status is left (a zombie).
bool processGone(pid_t pid) {
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

} // namespace

bool waitProcessEnd(std::uint32_t pid, std::chrono::milliseconds limit) {
    using namespace std::chrono;
    auto deadline = steady_clock::now() + limit;
    // A pidfd turns readable only once every thread of the process has ended. The id alone can
    // show a zombie leader while the other threads are still on their way out (still holding
    // the program's files), so it is only the fallback where pidfds are refused.
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (fd < 0 && errno == ESRCH) return true;
    if (fd >= 0) {
        int ready = 0;
        for (;;) {
            auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
            pollfd p{fd, POLLIN, 0};
            ready = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, INT_MAX)));
            if (ready >= 0 || errno != EINTR) break;
        }
        ::close(fd);
        return ready > 0;
    }
    for (;;) {
        if (processGone(static_cast<pid_t>(pid))) return true;
        if (steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(milliseconds(20));
    }
}

namespace {

// The handler may only write to a pipe; the waiting thread reads the signal's number from it
// (0 when stop was requested).
int endFds[2] = {-1, -1};

void wakeEndWaiter(char why) {
    [[maybe_unused]] ssize_t n = ::write(endFds[1], &why, 1);
}

// SIGHUP comes when the terminal or the session that started the agent goes away.
constexpr int endSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void onEndSignal(int sig) {
    int saved = errno;
    wakeEndWaiter(static_cast<char>(sig));
    errno = saved;
}

} // namespace

void catchEndSignals() {
    if (endFds[0] >= 0) return;
    if (::pipe2(endFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        endFds[0] = endFds[1] = -1;
        return; // a signal ends the process the usual way
    }
    ::fcntl(endFds[0], F_SETFL, 0); // reads block; only the handler's end must never stall
    struct sigaction sa {};
    sa.sa_handler = onEndSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : endSignals)
        sigaction(sig, &sa, nullptr);
}

std::string waitEndSignal(std::stop_token stop) {
    catchEndSignals();
    if (endFds[0] < 0) {
        // Without the pipe a signal ends the process the usual way; stop still ends the wait.
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        cv.wait(lock, stop, [] { return false; });
        return {};
    }
    char why = 0;
    {
        std::stop_callback onStop(stop, [] { wakeEndWaiter(0); });
        while (::read(endFds[0], &why, 1) < 0 && errno == EINTR) {
        }
    }
    // A second signal during the shutdown ends the process the usual way.
    for (int sig : endSignals)
        signal(sig, SIG_DFL);
    switch (why) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return {};
    }
}

} // namespace tv::platform
