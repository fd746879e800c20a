// A stand-in for the game in tests. It finds its launch socket the way a real game does (the pipe
// name after "-launcherPipe", in the launcher's private folder) and writes what it saw to the file
// named by TORVANE_FAKE_GAME_RECORD: its arguments, working folder, open descriptors (and what
// descriptor 3 names), its soft descriptor limit and the exact bytes it read.
// TORVANE_FAKE_GAME_PLAN says how it behaves:
//   connect:C  connect, read to the end, exit with C      exit:C   exit with C without connecting
//   never      never connect (wait to be killed)           child:C  let a child process connect, exit with C
//   wait       connect, read to the end, write the record, then wait to be killed
#include <dirent.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

std::string socket_folder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/torvane";
    return "/tmp/torvane-" + std::to_string(::getuid());
}

std::vector<int> open_descriptors() {
    std::vector<int> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return fds;
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        if (fd != own) fds.push_back(fd);
    }
    ::closedir(dir);
    return fds;
}

// Connects and reads until the launcher closes; nothing on failure.
std::string connect_and_read(const std::string& path, bool& connected) {
    connected = false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
    connected = true;
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    nlohmann::ordered_json record;
    record["arguments"] = std::vector<std::string>(argv + 1, argv + argc);
    char cwd[PATH_MAX] = {};
    record["workingFolder"] = ::getcwd(cwd, sizeof cwd) ? cwd : "";
    record["descriptors"] = open_descriptors();
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) record["descriptorLimit"] = static_cast<std::uint64_t>(limit.rlim_cur);
    char held[PATH_MAX] = {};
    if (const ssize_t length = ::readlink("/proc/self/fd/3", held, sizeof held - 1); length > 0) record["descriptor3"] = held;

    std::string pipe_name;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "-launcherPipe") pipe_name = argv[i + 1];
    }
    const std::string plan = std::getenv("TORVANE_FAKE_GAME_PLAN") ? std::getenv("TORVANE_FAKE_GAME_PLAN") : "connect:0";
    const std::string mode = plan.substr(0, plan.find(':'));
    const int code = plan.find(':') == std::string::npos ? 0 : std::atoi(plan.c_str() + plan.find(':') + 1);
    const std::string path = socket_folder() + "/" + pipe_name;

    if (mode == "never") {
        for (;;) ::pause();
    }
    bool connected = false;
    if (mode == "connect" || mode == "wait") {
        record["read"] = connect_and_read(path, connected);
        record["connected"] = connected;
    } else if (mode == "child") {
        const pid_t child = ::fork();
        if (child == 0) {
            bool ignored = false;
            connect_and_read(path, ignored);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
    }
    if (const char* out = std::getenv("TORVANE_FAKE_GAME_RECORD")) {
        std::ofstream file(out, std::ios::binary | std::ios::trunc);
        file << record.dump();
    }
    if (mode == "wait") {
        for (;;) ::pause();
    }
    return code;
}
