/*
 * Exact-name lookup, removal and replacement over one ordered header list; a replaced header moves
 * to the end, and a pointer from Find() must not outlive the next change.
 */
#include "viewer/recording/SmtpHeaderList.h"

#include <algorithm>

namespace ws::recording {

const std::string* SmtpHeaderList::Find(std::string_view name) const {
    for (const Header& header : headers_) {
        if (header.name == name) {
            return &header.value;
        }
    }
    return nullptr;
}

void SmtpHeaderList::Remove(std::string_view name) {
    std::erase_if(headers_, [name](const Header& header) { return header.name == name; });
}

void SmtpHeaderList::Replace(std::string name, std::string value) {
    Remove(name);
    Add(std::move(name), std::move(value));
}

}  // namespace ws::recording
