// Files and folders on Linux: creation with permissions, durable writes, the append-only log.
#include "platform/linux/errors.hpp"
#include "platform/platform.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tv::platform {

namespace {
std::unexpected<Error> sysFail(std::string what) {
    return fail(std::move(what) + ": " + posix::errnoText(errno));
}
} // namespace

std::string joinPath(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

Result<> makeDirs(const std::string& path, int mode) {
    if (path.empty()) return fail("mkdir: ruta vacía");
    std::string partial;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty()) continue;
        if (::mkdir(partial.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
            return sysFail("mkdir " + partial);
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return sysFail("mkdir " + path);
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return sysFail("mkdir " + path);
    }
    return {};
}

namespace {
// Closes a descriptor when the function that opened it returns, keeping the errno it had.
struct FdCloser {
    int fd;
    ~FdCloser() {
        int saved = errno;
        ::close(fd);
        errno = saved;
    }
};

std::unexpected<Error> tooLong(std::size_t limit) {
    return fail("ocupa más de " + std::to_string(limit >> 20) + " MB");
}

Result<> writeAll(int fd, std::string_view data, const std::string& path) {
    for (std::size_t done = 0; done < data.size();) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return sysFail("write " + path);
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// The rest of an open file, or nothing once it holds more than `limit` bytes.
Result<std::string> readRest(int fd, const std::string& path, std::size_t limit,
                             std::size_t expected = 0) {
    std::string out;
    out.reserve(expected);
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return sysFail("read " + path);
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        if (out.size() > limit) return tooLong(limit);
    }
    return out;
}
} // namespace

Result<std::string> readFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return sysFail("open " + path);
    FdCloser closer{fd};
    return readRest(fd, path, std::string().max_size());
}

Result<> writeFile(const std::string& path, std::string_view data, int mode, bool sync) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return sysFail("open " + path);
    // open() keeps the permissions of a file that already existed; set them as asked.
    ::fchmod(fd, static_cast<mode_t>(mode));
    auto written = writeAll(fd, data, path);
    if (written && sync && ::fsync(fd) != 0) written = sysFail("sync " + path);
    if (!written) {
        ::close(fd);
        return written;
    }
    if (::close(fd) != 0) return sysFail("close " + path);
    return {};
}

Result<> renameReplace(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return sysFail("rename " + from + " " + to);
    return {};
}

Result<> removeFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0) return sysFail("remove " + path);
    return {};
}

Result<std::string> readRegularFile(const std::string& path, std::size_t limit) {
    // Non-blocking, or opening a pipe would wait for a writer before we could refuse it.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return sysFail("open " + path);
    FdCloser closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return sysFail("stat " + path);
    if (!S_ISREG(st.st_mode))
        return fail("no es un archivo normal, sino un dispositivo, una tubería o una carpeta");
    if (static_cast<std::uintmax_t>(st.st_size) > limit) return tooLong(limit);
    // A file that grows while it is read is refused too.
    return readRest(fd, path, limit, static_cast<std::size_t>(st.st_size));
}

Result<> replaceFile(const std::string& path, std::string_view data, int mode) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        mode = static_cast<int>(st.st_mode & 07777);
    std::string tmp = path + ".XXXXXX";
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return sysFail("open " + tmp);
    auto written = [&]() -> Result<> {
        FdCloser closer{fd};
        // mkostemp makes the file 0600; fchmod sets the mode exactly, whatever the umask.
        if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return sysFail("chmod " + tmp);
        return writeAll(fd, data, tmp);
    }();
    if (written) written = renameReplace(tmp, path);
    if (!written) ::unlink(tmp.c_str());
    return written;
}

bool pathExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

AppendFile::AppendFile(AppendFile&& other) noexcept : handle_(other.handle_) {
    other.handle_ = -1;
}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
    if (this != &other) {
        if (handle_ != -1) ::close(static_cast<int>(handle_));
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

AppendFile::~AppendFile() {
    if (handle_ != -1) ::close(static_cast<int>(handle_));
}

Result<AppendFile> AppendFile::open(const std::string& path, int mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode);
    if (fd < 0) return sysFail("open " + path);
    AppendFile f;
    f.handle_ = fd;
    return f;
}

bool AppendFile::write(std::string_view data) {
    if (handle_ == -1) return false;
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(static_cast<int>(handle_), data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace tv::platform
