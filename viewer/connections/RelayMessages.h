#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ws::connections {

// The XML messages of the relay service. Each goes on the wire as the character "0"
// followed by the XML text without its last character (the closing ">" or the final
// newline), as the service expects.
namespace relay_message {

constexpr int kQuery = 3000;
constexpr int kLocate = 1030;
constexpr int kFound = 1070;
constexpr int kMedia = 1080;
constexpr int kUrl = 1100;
constexpr int kBody = 1200;
constexpr int kRefused = 5000;
constexpr int kMediaSnapshots = 4;

// The bytes to send of each message. Values are escaped for an XML attribute.
std::string Query();
std::string Locate(std::string_view cameraId, std::string_view ownAddress, int ownPort);
std::string Media(int media);
std::string Url(std::string_view path);
std::string Body();

}  // namespace relay_message

// The parsed answer of the relay server; a key that the answer lacks leaves its field as
// it was. Texts keep at most the field's size less one.
struct RelayReply {
    int32_t code = 0;
    std::string sequence;  // 10
    std::string model;     // 41
    std::string identifier;
    std::string type;
    std::string alias;
    std::string address;  // 22
    int32_t port = 0;
    std::string ackAddress;  // 24
    int32_t ackPort = 0;
    std::string lanAddress;
    int32_t lanPort = 0;
    std::string connAddress;
    int32_t connPort = 0;
};

// The attributes of an XML text as "element.attribute" = value pairs in document order:
// at most 100, keys and values cut to 128 characters.
class RelayPairTable {
  public:
    static constexpr std::size_t kMaxPairs = 100;
    static constexpr std::size_t kMaxText = 128;

    void Add(std::string key, std::string value);
    // The value of the first pair with exactly that key.
    std::optional<std::string> Lookup(std::string_view key) const;
    std::size_t size() const { return pairs_.size(); }

  private:
    std::vector<std::pair<std::string, std::string>> pairs_;
};

// Collects every attribute of the whole text (a parse error keeps the pairs found until
// then).
RelayPairTable ParseRelayPairs(std::string_view text);
// Parses the text into the reply: 1.
int ParseRelayReply(std::string_view text, RelayReply& reply);

}  // namespace ws::connections
