// Test fixtures on disk: a fresh folder removed with everything in it when the test ends, and a
// one-call file writer. Shared by the engine's and the extraction's tests.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace lumora::testing {

namespace fs = std::filesystem;

// Writes `content` to `path`, creating the folders above it.
inline void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
}

class TempDir {
 public:
  explicit TempDir(const fs::path& parent = fs::temp_directory_path()) {
    std::string pattern = (parent / "lumora-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = fs::canonical(pattern);
  }
  ~TempDir() {
    std::error_code ec;
    // A test may have taken the write right away to provoke errors.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  // Writes `content` to `name` below the folder and returns the file's path.
  fs::path write(const fs::path& name, std::string_view content) const {
    const fs::path p = path_ / name;
    write_file(p, content);
    return p;
  }

 private:
  fs::path path_;
};

}  // namespace lumora::testing
