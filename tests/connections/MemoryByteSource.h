/*
 * Plays a recorded stream back from memory, so that a test decides how the bytes are split over
 * receives and how the stream ends.
 */
#pragma once
// A byte source that hands out a recorded stream in given receive sizes.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "viewer/connections/BufferedStreamReader.h"

namespace ws::test {

class MemoryByteSource final : public ByteSource {
  public:
    // A chunk must be above zero, since a read of 0 bytes looks like the end of the stream.
    MemoryByteSource(std::vector<uint8_t> data, std::size_t chunk, bool failAtEnd = false)
        : data_(std::move(data)), chunk_(chunk), failAtEnd_(failAtEnd) {}
    explicit MemoryByteSource(const std::string& text, std::size_t chunk = 4096)
        : MemoryByteSource(std::vector<uint8_t>(text.begin(), text.end()), chunk) {}

    long Read(uint8_t* buffer, std::size_t size) override {
        if (at_ == data_.size())
            return failAtEnd_ ? -1 : 0;
        // With 8 bytes and a chunk of 3, reads into a large buffer give 3, 3 and 2 bytes, then the
        // end value.
        const std::size_t take = std::min({size, chunk_, data_.size() - at_});
        std::copy_n(data_.begin() + static_cast<long>(at_), take, buffer);
        at_ += take;
        return static_cast<long>(take);
    }

  private:
    std::vector<uint8_t> data_;
    std::size_t chunk_;
    bool failAtEnd_;
    std::size_t at_ = 0;
};

}  // namespace ws::test
