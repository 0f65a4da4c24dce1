#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ws::platform {

// Per-user protection of secrets kept in settings files. A text is sealed with
// AES-256-GCM under a random 32-byte key held in a file of mode 0600 that only this
// user owns; the stored form is kMarker followed by Base64(nonce | ciphertext | tag).
// The key file is created on first use; a key file that is not a regular file of this
// user with mode 0600 and exactly 32 bytes is never used (nor replaced).
class DataProtection {
  public:
    static constexpr std::string_view kMarker = "{wsdp1}";
    static constexpr size_t kKeySize = 32;

    enum class Source {
        Clear,      // no marker: a clear value of an older file, to be saved again protected
        Protected,  // opened with the key
        Unopenable  // marked, but it does not open (other key, damaged, no usable key)
    };
    struct Opened {
        std::string text;  // empty when the value does not open
        Source source = Source::Clear;
    };

    // The key file lies at keyFile; it is read or created on first need.
    explicit DataProtection(std::filesystem::path keyFile);

    // The stored form of text; the empty text stays empty. nullopt when no usable key
    // can be had (the caller must not store the text in clear instead).
    std::optional<std::string> protect(std::string_view text);
    // The text of a stored value: a value without the marker is taken as it stands.
    Opened unprotect(std::string_view stored);

    static bool isProtected(std::string_view stored) { return stored.starts_with(kMarker); }
    const std::filesystem::path& keyFile() const { return keyFile_; }

  private:
    using Key = std::array<uint8_t, kKeySize>;
    const Key* key();

    std::filesystem::path keyFile_;
    std::mutex mutex_;
    std::optional<Key> key_;
};

}  // namespace ws::platform
