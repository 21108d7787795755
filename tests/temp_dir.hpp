/*
 * Creates a uniquely named folder under the system temp folder when constructed, retrying names
 * until create_directory reports a new one. On destruction it makes everything inside
 * owner-writable again and removes the tree, ignoring errors through error_code so the destructor
 * never throws. Copying is deleted so that only one object ever removes the folder. The read_file
 * and write_file helpers work in binary mode, and write_file creates missing parent folders and
 * truncates any old file.
 */
#pragma once
// A fresh temporary folder for one test, removed with everything in it at the end.
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace orvik::testing {

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
      // Two random numbers are joined for the name; create_directory returns false when the folder
      // already exists, so the loop picks another name.
      path_ = base / ("orvik-test-" + std::to_string(rd()) + std::to_string(rd()));
      if (std::filesystem::create_directory(path_)) break;
    }
  }
  ~TempDir() {
    std::error_code ec;
    // Make read-only folders removable again before cleaning up.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      // Adding owner permissions lets remove_all enter and empty folders a test made read-only;
      // failures only stop the walk.
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would delete the same folder a second time when it was destroyed.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& p, const std::string& text) {
  // Tests write deep paths such as archives/full/page.html in one call, so the parents must be
  // created first.
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace orvik::testing
