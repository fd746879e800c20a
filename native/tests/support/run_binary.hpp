#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_folder.hpp"

namespace torvane::testing {

// The build folder, as the test runner sets it (else the current folder).
inline std::string binary_dir() {
    const char* dir = std::getenv("TORVANE_TEST_BINARY_DIR");
    return dir ? dir : ".";
}

// The folder the build puts the launcher's binaries in.
inline std::filesystem::path built_binary(std::string_view name) {
    return std::filesystem::path(binary_dir()) / "app" / name;
}

struct BinaryRun {
    int exit_code;
    std::string out;
};

// Runs a built binary with the given standard input and environment assignments ("NAME=value ..."),
// through files in `work`, and returns its exit code and standard output.
inline BinaryRun run_binary(const std::filesystem::path& work, std::string_view binary, std::string_view input,
                            std::string_view environment = "", std::string_view arguments = "") {
    write_text(work / "stdin.txt", input);
    const std::string command = "env " + std::string(environment) + " " + built_binary(binary).string() + " " +
                                std::string(arguments) + " < " + (work / "stdin.txt").string() + " > " +
                                (work / "stdout.txt").string() + " 2> " + (work / "stderr.txt").string();
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(work / "stdout.txt")};
}

}  // namespace torvane::testing
