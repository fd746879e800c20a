#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.hpp"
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

// Runs a built binary with the given standard input, this process's environment with the
// assignments ("NAME=value") added, and the arguments, through files in `work`; gives its exit
// code and standard output.
inline BinaryRun run_binary(const std::filesystem::path& work, std::string_view binary, std::string_view input,
                            const std::vector<std::string>& environment = {},
                            const std::vector<std::string>& arguments = {}) {
    write_text(work / "stdin.txt", input);
    std::vector<std::string> command{built_binary(binary).string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ChildOptions options;
    options.environment = environment_with(environment);
    options.input = work / "stdin.txt";
    options.output = work / "stdout.txt";
    options.errors = work / "stderr.txt";
    const int code = run_child(std::move(command), options);
    return {code, read_text(work / "stdout.txt")};
}

}  // namespace torvane::testing
