#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace ws::recording {

// Content types by file extension, from a table in the mime.types format
// ("type ext ext ...", '#' starts a comment).
class MimeTypeTable {
  public:
    static constexpr const char* kSystemTable = "/etc/mime.types";

    // An unreadable file gives an empty table.
    static MimeTypeTable Load(const std::string& path = kSystemTable);

    // The type of a file name's extension (after its last '.', any case); empty when unknown.
    std::string TypeOfFileName(std::string_view fileName) const;

  private:
    std::unordered_map<std::string, std::string> typesByExtension_;
};

}  // namespace ws::recording
