// Runs a program with some system calls refused the way older kernels, container profiles and file
// systems refuse them:
//   torvane-refuse-calls openat2=ENOSYS renameat2=EPERM flock=ENOLCK F_OFD_SETLK=EINVAL -- program...
// A seccomp filter answers each named call with its error without running it; every other call
// runs. F_OFD_SETLK names one command of fcntl (open-file-description locks, which older kernels
// lack), FICLONE one of ioctl (the clone of a file), RENAME_EXCHANGE the exchange of renameat2 (which
// exfat-fuse 1.4 answers with ENOTEMPTY for two folders with files): only the call with that
// command or flag is refused. The filter is installed in this process and kept across exec, so the program and all it
// starts see the refusal from their first instruction.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

struct Known {
    std::string_view name;
    long number;
};

struct Call {
    std::string_view name;
    long number;
    long command = -1;   // the value of `argument` that alone is refused, or -1 for every call
    unsigned argument = 1;  // which argument holds the command
};

constexpr Call kCalls[] = {{"openat2", SYS_openat2},
                           {"renameat2", SYS_renameat2},
                           {"flock", SYS_flock},
                           {"F_OFD_SETLK", SYS_fcntl, F_OFD_SETLK},
                           {"FICLONE", SYS_ioctl, FICLONE},
                           {"copy_file_range", SYS_copy_file_range},
                           {"RENAME_EXCHANGE", SYS_renameat2, RENAME_EXCHANGE, 4}};
constexpr Known kErrors[] = {{"ENOSYS", ENOSYS}, {"EPERM", EPERM}, {"ENOLCK", ENOLCK}, {"EOPNOTSUPP", EOPNOTSUPP},
                             {"EINVAL", EINVAL}, {"ENOSPC", ENOSPC}, {"EIO", EIO},    {"EMFILE", EMFILE},
                             {"ENFILE", ENFILE}, {"ENOTEMPTY", ENOTEMPTY}};

template <class Entry>
const Entry* look_up(const Entry* begin, const Entry* end, std::string_view name) {
    for (const Entry* known = begin; known != end; ++known)
        if (known->name == name) return known;
    return nullptr;
}

int usage() {
    std::fputs("usage: torvane-refuse-calls CALL=ERROR... -- PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<sock_filter> filter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    int next = 1;
    for (; next < argc && std::string_view(argv[next]) != "--"; ++next) {
        const std::string_view rule = argv[next];
        const std::size_t equals = rule.find('=');
        if (equals == std::string_view::npos) return usage();
        const Call* call = look_up(std::begin(kCalls), std::end(kCalls), rule.substr(0, equals));
        const Known* error = look_up(std::begin(kErrors), std::end(kErrors), rule.substr(equals + 1));
        if (call == nullptr || error == nullptr) return usage();
        const sock_filter refuse =
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error->number) & SECCOMP_RET_DATA));
        filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
        if (call->command < 0) {
            filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call->number), 0, 1));
        } else {
            filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call->number), 0, 3));
            filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                                      static_cast<unsigned>(offsetof(seccomp_data, args) + call->argument * sizeof(std::uint64_t))));
            filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call->command), 0, 1));
        }
        filter.push_back(refuse);
    }
    if (next + 1 >= argc) return usage();
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));

    const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        std::fprintf(stderr, "torvane-refuse-calls: the filter could not be installed: %s\n", std::strerror(errno));
        return 3;
    }
    ::execv(argv[next + 1], argv + next + 1);
    std::fprintf(stderr, "torvane-refuse-calls: %s could not be started: %s\n", argv[next + 1], std::strerror(errno));
    return 127;
}
