/*
 * Seals short texts for settings files and opens them again, with a key kept in a file. protect()
 * gets the key through key(), which reads the key file or creates it, then seals the text and
 * encodes it behind the marker. unprotect() goes the other way but never creates a key, as a new
 * one could not open an old value. Once read, the key stays in memory, and mutex_ guards it
 * together with the reading and creating of the file.
 */
#include "platform/DataProtection.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "common/Base64.h"
#include "platform/FileDescriptor.h"
#include "platform/Files.h"

namespace ws::platform {
namespace {

constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

bool fillRandom(uint8_t* data, size_t size) {
    while (size > 0) {
        // getrandom may be interrupted by a signal or return fewer bytes than asked, so the loop
        // goes on until the buffer is full.
        const ssize_t got = ::getrandom(data, size, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

bool readExactly(int fd, uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t got = ::read(fd, data, size);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // A result of 0 is the end of the file: a file shorter than expected counts as a failure.
        if (got <= 0) {
            return false;
        }
        data += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

// The key of an existing key file, when the file is fit to hold a secret.
template <typename Key>
std::optional<Key> readKeyFile(const std::filesystem::path& path) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link. The checks
    // below use fstat on the open descriptor, so they concern the very file that is read, even if
    // the name is changed meanwhile.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0) {
        return std::nullopt;
    }
    const bool fit = S_ISREG(info.st_mode) && info.st_uid == ::getuid() &&
                     (info.st_mode & 0777) == 0600 &&
                     info.st_size == static_cast<off_t>(std::tuple_size_v<Key>);
    Key key{};
    if (!fit || !readExactly(file.get(), key.data(), key.size())) {
        return std::nullopt;
    }
    return key;
}

// Creates the key file with a new random key. The key is written to a temporary file
// that is then linked to its name, so no reader ever sees a partly written key and an
// existing file is never replaced.
template <typename Key>
bool createKeyFile(const std::filesystem::path& path) {
    Key key{};
    if (!fillRandom(key.data(), key.size())) {
        return false;
    }
    // The temporary file lies beside the key file because a hard link can't cross file systems.
    std::string temporary = path.string() + ".XXXXXX";
    FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (file.get() < 0) {
        return false;
    }
    // The bytes are synced before the file gets its final name, so that after a crash the name
    // should not lead to an incomplete key.
    const bool written =
        ::fchmod(file.get(), 0600) == 0 &&
        writeAll(file.get(),
                 std::string_view(reinterpret_cast<const char*>(key.data()), key.size())) &&
        ::fsync(file.get()) == 0;
    // link() fails when the name exists, where rename() would replace the file. The temporary name
    // is removed in either case; after a successful link the data lives on under the key file's
    // name.
    const bool linked = written && ::link(temporary.c_str(), path.c_str()) == 0;
    ::unlink(temporary.c_str());
    return linked;
}

std::optional<std::vector<uint8_t>> seal(const uint8_t* key, std::string_view text) {
    // Nonce, ciphertext and tag lie in one buffer, and GCM adds no padding: a text of 5 bytes
    // gives 12 + 5 + 16 = 33.
    std::vector<uint8_t> out(kNonceSize + text.size() + kTagSize);
    uint8_t* nonce = out.data();
    uint8_t* cipherText = out.data() + kNonceSize;
    uint8_t* tag = cipherText + text.size();
    // Every sealing needs a fresh nonce, because GCM loses its protection when a nonce is used
    // twice with the same key.
    if (!fillRandom(nonce, kNonceSize)) {
        return std::nullopt;
    }
    CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    // The marker is authenticated with the text but not stored in the sealed bytes. Changing
    // kMarker would therefore make existing values impossible to open, even with the right key.
    const auto* aad = reinterpret_cast<const uint8_t*>(DataProtection::kMarker.data());
    const bool ok =
        context &&
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
        EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key, nonce) == 1 &&
        EVP_EncryptUpdate(context.get(), nullptr, &length, aad,
                          static_cast<int>(DataProtection::kMarker.size())) == 1 &&
        EVP_EncryptUpdate(context.get(), cipherText, &length,
                          reinterpret_cast<const uint8_t*>(text.data()),
                          static_cast<int>(text.size())) == 1 &&
        EVP_EncryptFinal_ex(context.get(), cipherText + length, &length) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
    if (!ok) {
        return std::nullopt;
    }
    return out;
}

std::optional<std::string> open(const uint8_t* key, const std::vector<uint8_t>& sealed) {
    // The shortest input is 28 bytes, nonce and tag around an empty text. Without this check the
    // subtraction below would wrap.
    if (sealed.size() < kNonceSize + kTagSize) {
        return std::nullopt;
    }
    const size_t textSize = sealed.size() - kNonceSize - kTagSize;
    const uint8_t* nonce = sealed.data();
    const uint8_t* cipherText = nonce + kNonceSize;
    // A copy, because the OpenSSL call that sets the tag takes a non-const pointer.
    std::vector<uint8_t> tag(cipherText + textSize, cipherText + textSize + kTagSize);
    std::string text(textSize, '\0');
    auto* plain = reinterpret_cast<uint8_t*>(text.data());
    CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    const auto* aad = reinterpret_cast<const uint8_t*>(DataProtection::kMarker.data());
    // The nonce length is set before key and nonce are given, and the tag before the final step,
    // which compares it. Text decrypted until then is unverified, so it is returned only when the
    // whole chain succeeds.
    const bool ok =
        context &&
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
        EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key, nonce) == 1 &&
        EVP_DecryptUpdate(context.get(), nullptr, &length, aad,
                          static_cast<int>(DataProtection::kMarker.size())) == 1 &&
        EVP_DecryptUpdate(context.get(), plain, &length, cipherText, static_cast<int>(textSize)) ==
            1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(context.get(), plain + length, &length) == 1;
    if (!ok) {
        return std::nullopt;
    }
    return text;
}

}  // namespace

DataProtection::DataProtection(std::filesystem::path keyFile) : keyFile_(std::move(keyFile)) {}

// The caller must hold mutex_ and use the returned pointer under it, since it points into key_. A
// failure is not remembered: the next call tries the file again.
const DataProtection::Key* DataProtection::key() {
    if (!key_) {
        key_ = readKeyFile<Key>(keyFile_);
    }
    if (!key_ && createKeyFile<Key>(keyFile_)) {
        // The new key is read back from the file, so it passes the same checks as an existing one.
        key_ = readKeyFile<Key>(keyFile_);
    }
    return key_ ? &*key_ : nullptr;
}

std::optional<std::string> DataProtection::protect(std::string_view text) {
    // The empty text needs no key, so this works even when the key file is unusable.
    if (text.empty()) {
        return std::string();
    }
    std::lock_guard lock(mutex_);
    const Key* usable = key();
    if (!usable) {
        return std::nullopt;
    }
    const auto sealed = seal(usable->data(), text);
    if (!sealed) {
        return std::nullopt;
    }
    return std::string(kMarker) + base64Encode(*sealed);
}

DataProtection::Opened DataProtection::unprotect(std::string_view stored) {
    if (!isProtected(stored)) {
        return {std::string(stored), Source::Clear};
    }
    const auto sealed = base64Decode(stored.substr(kMarker.size()));
    std::lock_guard lock(mutex_);
    if (!key_) {
        key_ = readKeyFile<Key>(keyFile_);
    }
    if (!sealed || !key_) {
        return {{}, Source::Unopenable};
    }
    auto text = open(key_->data(), *sealed);
    if (!text) {
        return {{}, Source::Unopenable};
    }
    return {std::move(*text), Source::Protected};
}

}  // namespace ws::platform
