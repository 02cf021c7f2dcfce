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

Result<> makeDirs(const std::string& path, int) {
    if (path.empty()) return fail("mkdir: ruta vacía");
    // Walk every separator so that missing parents are made first; the permissions of the
    // user's profile folders already keep other users out.
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i != path.size() && path[i] != '\\' && path[i] != '/') continue;
        std::string partial = path.substr(0, i);
        if (partial.empty() || partial.back() == ':' ||
            (partial.size() <= 2 && (partial[0] == '\\' || partial[0] == '/')))
            continue;
        if (!CreateDirectoryW(widen(partial).c_str(), nullptr)) {
            DWORD err = GetLastError();
            if (err != ERROR_ALREADY_EXISTS && err != ERROR_ACCESS_DENIED)
                return sysFail("mkdir " + partial, err);
        }
    }
    DWORD attrs = GetFileAttributesW(widen(path).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return sysFail("mkdir " + path);
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return sysFail("mkdir " + path, ERROR_DIRECTORY);
    return {};
}

Result<std::string> readFile(const std::string& path) {
    Handle h(CreateFileW(widen(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return sysFail("open " + path);
    std::string out;
    char buf[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(h.get(), buf, sizeof buf, &got, nullptr)) return sysFail("read " + path);
        if (got == 0) break;
        out.append(buf, got);
    }
    return out;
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
