// Token protection on Linux: libsodium secretbox under a random per-user key kept in a 0600 file
// in the user's config folder. Another user (or another key file) cannot open what we sealed.
#include "platform/platform.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

namespace tv::platform {

namespace {

std::string keyDir() {
    std::string base = getEnv("XDG_CONFIG_HOME");
    if (base.empty()) {
        std::string home = getEnv("HOME");
        base = home.empty() ? tempDir() : joinPath(home, ".config");
    }
    return joinPath(base, "TaveloVarno");
}

// Reads the user's key, creating it when asked and missing. Two agents racing to create it
// both end up with the one that won the exclusive create.
Result<std::string> userKey(bool create) {
    std::string path = joinPath(keyDir(), "token.key");
    if (auto key = readFile(path); key && key->size() == crypto_secretbox_KEYBYTES) return *key;
    if (!create) return fail("no hay clave de protección en " + path);
    if (auto made = makeDirs(keyDir(), 0700); !made) return std::unexpected(made.error());
    std::string key(crypto_secretbox_KEYBYTES, '\0');
    randombytes_buf(key.data(), key.size());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) {
            auto existing = readFile(path);
            if (existing && existing->size() == crypto_secretbox_KEYBYTES) return *existing;
        }
        return fail("no se pudo crear la clave de protección en " + path);
    }
    bool ok = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    if (!ok) return fail("no se pudo escribir la clave de protección en " + path);
    return key;
}

bool sodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

} // namespace

Result<std::string> protect(std::string_view plain) {
    if (!sodiumReady()) return fail("no se pudo iniciar la protección de datos");
    auto key = userKey(true);
    if (!key) return std::unexpected(key.error());
    std::string out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(out.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                          reinterpret_cast<const unsigned char*>(key->data()));
    return out;
}

Result<std::string> unprotect(std::string_view sealed) {
    if (sealed.empty()) return fail("vacío");
    if (!sodiumReady()) return fail("no se pudo iniciar la protección de datos");
    if (sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return fail("datos protegidos demasiado cortos");
    auto key = userKey(false);
    if (!key) return std::unexpected(key.error());
    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data());
    std::string out(sealed.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(out.data()),
                                   nonce + crypto_secretbox_NONCEBYTES,
                                   sealed.size() - crypto_secretbox_NONCEBYTES, nonce,
                                   reinterpret_cast<const unsigned char*>(key->data())) != 0)
        return fail("la clave de este usuario no abre los datos protegidos");
    return out;
}

} // namespace tv::platform
