#pragma once

// A folder of one test's own: made with a unique name under $TMPDIR (scripts/test points it
// at the run's size-limited tmpfs) and removed with everything in it when the object goes.
// Tests running beside each other, of one suite or of several, never meet in it; a fixture
// that is generated once per test process belongs in one too, never at a fixed name.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace wstest {

class TestFolder {
  public:
    explicit TestFolder(const std::string& prefix = "ws-test") {
        std::error_code error;
        std::filesystem::path base = std::filesystem::temp_directory_path(error);
        if (error) {
            base = "/tmp";
        }
        std::string pattern = (base / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~TestFolder() {
        if (!path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    // False when no folder could be made (path() is then empty).
    bool made() const { return !path_.empty(); }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

}  // namespace wstest
