#pragma once

// Files for the tests and the checks: a folder of one's own for as long as it is needed, and a
// file's whole contents.

#include <filesystem>
#include <string>
#include <vector>

namespace harness {

// A fresh folder that is removed with everything in it when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // Copies the demo's three pictures from assets/ into the folder.
    void addImages() const;
    void write(const std::string& name, const std::string& content) const;

  private:
    std::filesystem::path path_;
};

// The file's contents; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);
// The text's lines, or its parts between `separator`s: none for an empty text, and none after
// a final separator.
std::vector<std::string> split(const std::string& text, char separator = '\n');

// The project's assets/ folder, with the demo's pictures, and its data/ folder, with its desktop
// entry.
std::filesystem::path assets();
std::filesystem::path dataFolder();
// Where pictures that differ from what was expected are saved, in the build folder.
std::filesystem::path artifacts();

} // namespace harness
