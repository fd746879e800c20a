/*
 * read_file copies the file's bytes unchanged into a string through its stream buffer, and
 * write_file opens in binary truncating mode, so a shorter write leaves no tail of the old
 * contents.
 */
#pragma once

// Whole-file reads and writes for test fixtures.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace torvane::testing {

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace torvane::testing
