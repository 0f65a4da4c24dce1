#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ws::recording {

// Mail headers in insertion order; names are looked up exactly.
class SmtpHeaderList {
  public:
    struct Header {
        std::string name;
        std::string value;
    };

    void Add(std::string name, std::string value) {
        headers_.push_back({std::move(name), std::move(value)});
    }
    const std::string* Find(std::string_view name) const;
    void Remove(std::string_view name);
    // Removes any header of that name and appends the new one.
    void Replace(std::string name, std::string value);

    size_t Count() const { return headers_.size(); }
    const std::vector<Header>& Headers() const { return headers_; }

  private:
    std::vector<Header> headers_;
};

}  // namespace ws::recording
