// Files and folders on Windows: UTF-16 paths, durable writes, the append-only log.
#include "platform/windows/win.hpp"

namespace tv::platform {

using win::Handle;
using win::sysFail;
using win::widen;

std::string joinPath(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    char last = dir.back();
    if (last == '\\' || last == '/') return dir + name;
    return dir + "\\" + name;
}

std::size_t win::pathRootLength(std::string_view path) {
    auto sep = [](char c) { return c == '\\' || c == '/'; };
    // Past the next n components, and the separator after the last one.
    auto skip = [&](std::size_t from, int n) {
        std::size_t i = from;
        for (int k = 0; k < n; ++k) {
            while (i < path.size() && !sep(path[i]))
                ++i;
            if (i < path.size()) ++i;
        }
        return i;
    };
    std::size_t start = 0;
    bool verbatim = path.size() >= 4 && sep(path[0]) && sep(path[1]) &&
                    (path[2] == '?' || path[2] == '.') && sep(path[3]);
    if (verbatim) {
        start = 4;
        std::string_view rest = path.substr(4);
        if (rest.size() >= 4 && (rest[0] == 'U' || rest[0] == 'u') &&
            (rest[1] == 'N' || rest[1] == 'n') && (rest[2] == 'C' || rest[2] == 'c') &&
            sep(rest[3]))
            return skip(8, 2); // \\?\UNC\server\share\ .
    } else if (path.size() >= 2 && sep(path[0]) && sep(path[1])) {
        return skip(2, 2); // \\server\share\ .
    }
    if (path.size() >= start + 2 && path[start + 1] == ':') {
        std::size_t i = start + 2;
        if (i < path.size() && sep(path[i])) ++i;
        return i;
    }
    if (verbatim) return skip(4, 1); // a device or volume name
    return path.size() >= 1 && sep(path[0]) ? 1 : 0;
}

Result<> makeDirs(const std::string& path, int) {
    if (path.empty()) return fail("mkdir: ruta vacía");
    auto isDir = [](const std::string& p) {
        DWORD attrs = GetFileAttributesW(widen(p).c_str());
        return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
    };
    // Each missing folder below the root, parents first; the permissions of the user's profile
    // folders already keep other users out. A folder that is already there is passed over
    // without trying to make it, so that one we may read but not write above the data folder
    // is no obstacle, and a failure names its real reason.
    for (std::size_t i = win::pathRootLength(path); i <= path.size(); ++i) {
        if (i != path.size() && path[i] != '\\' && path[i] != '/') continue;
        std::string partial = path.substr(0, i);
        if (partial.empty() || partial.back() == '\\' || partial.back() == '/') continue;
        if (isDir(partial)) continue;
        if (!CreateDirectoryW(widen(partial).c_str(), nullptr)) {
            DWORD err = GetLastError();
            if (err == ERROR_ALREADY_EXISTS && isDir(partial)) continue;
            if (err == ERROR_ALREADY_EXISTS) err = ERROR_DIRECTORY; // a file in the way
            return sysFail("mkdir " + partial, err);
        }
    }
    if (!isDir(path)) return sysFail("mkdir " + path, ERROR_DIRECTORY);
    return {};
}

namespace {
std::unexpected<Error> tooLong(std::size_t limit) {
    return fail("ocupa más de " + std::to_string(limit >> 20) + " MB");
}

// A file opened for reading, for both reads below: its read handle, or why it did not open.
Result<Handle> openToRead(const std::string& path) {
    Handle h(CreateFileW(widen(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return sysFail("open " + path);
    return h;
}

// The rest of an open file, or nothing once it holds more than `limit` bytes.
Result<std::string> readRest(HANDLE h, const std::string& path, std::size_t limit,
                             std::size_t expected = 0) {
    std::string out;
    out.reserve(expected);
    char buf[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(h, buf, sizeof buf, &got, nullptr)) return sysFail("read " + path);
        if (got == 0) break;
        out.append(buf, got);
        if (out.size() > limit) return tooLong(limit);
    }
    return out;
}
} // namespace

Result<std::string> readFile(const std::string& path) {
    auto h = openToRead(path);
    if (!h) return std::unexpected(h.error());
    return readRest(h->get(), path, std::string().max_size());
}

Result<> writeFile(const std::string& path, std::string_view data, int, bool sync) {
    Handle h(CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return sysFail("open " + path);
    std::size_t done = 0;
    while (done < data.size()) {
        DWORD wrote = 0;
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1 << 20));
        if (!WriteFile(h.get(), data.data() + done, chunk, &wrote, nullptr))
            return sysFail("write " + path);
        done += wrote;
    }
    if (sync && !FlushFileBuffers(h.get())) return sysFail("sync " + path);
    return {};
}

Result<> renameReplace(const std::string& from, const std::string& to) {
    if (!MoveFileExW(widen(from).c_str(), widen(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return sysFail("rename " + from + " " + to);
    return {};
}

Result<> removeFile(const std::string& path) {
    if (!DeleteFileW(widen(path).c_str())) return sysFail("remove " + path);
    return {};
}

Result<std::string> readRegularFile(const std::string& path, std::size_t limit) {
    auto h = openToRead(path);
    if (!h) return std::unexpected(h.error());
    // NUL, COM ports, consoles and pipes open like files; only disk files have an end.
    if (GetFileType(h->get()) != FILE_TYPE_DISK)
        return fail("no es un archivo normal, sino un dispositivo, una tubería o una carpeta");
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h->get(), &size)) return sysFail("stat " + path);
    auto expected = static_cast<unsigned long long>(size.QuadPart);
    if (expected > limit) return tooLong(limit);
    // A file that grows while it is read is refused too.
    return readRest(h->get(), path, limit, static_cast<std::size_t>(expected));
}

Result<> replaceFile(const std::string& path, std::string_view data, int) {
    auto random = randomBytes(6);
    if (!random) return std::unexpected(random.error());
    std::string tmp = path + ".";
    for (unsigned char c : *random) {
        tmp += "0123456789abcdef"[c >> 4];
        tmp += "0123456789abcdef"[c & 15];
    }
    // CREATE_NEW: never a file (or link) that is already there. The folder's permissions are
    // inherited as for any new file.
    Handle h(CreateFileW(widen(tmp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return sysFail("open " + tmp);
    for (std::size_t done = 0; done < data.size();) {
        DWORD wrote = 0;
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1 << 20));
        if (!WriteFile(h.get(), data.data() + done, chunk, &wrote, nullptr)) {
            auto failed = sysFail("write " + tmp);
            h.reset();
            DeleteFileW(widen(tmp).c_str());
            return failed;
        }
        done += wrote;
    }
    h.reset();
    auto moved = renameReplace(tmp, path);
    if (!moved) DeleteFileW(widen(tmp).c_str());
    return moved;
}

bool pathExists(const std::string& path) {
    return GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

AppendFile::AppendFile(AppendFile&& other) noexcept : handle_(other.handle_) {
    other.handle_ = -1;
}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
    if (this != &other) {
        if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

AppendFile::~AppendFile() {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

Result<AppendFile> AppendFile::open(const std::string& path, int) {
    HANDLE h =
        CreateFileW(widen(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return sysFail("open " + path);
    AppendFile f;
    f.handle_ = reinterpret_cast<std::intptr_t>(h);
    return f;
}

bool AppendFile::write(std::string_view data) {
    if (handle_ == -1) return false;
    DWORD wrote = 0;
    return WriteFile(reinterpret_cast<HANDLE>(handle_), data.data(),
                     static_cast<DWORD>(data.size()), &wrote, nullptr) &&
           wrote == data.size();
}

} // namespace tv::platform
