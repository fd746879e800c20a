// Build-time generator: reads the trust file (the public keys and ledger baseline digests of the
// preview and stable channels), proves every text well-formed, and writes the source that embeds
// them. Any fault stops the build with a message instead of surfacing as an assertion at run time.
//
//   torvane-trust-data <trust-file.json> <output.cpp>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "release/trust_file.hpp"

namespace {

using namespace torvane;

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// One channel's material as C++ source.
std::string channel_source(std::string_view function, const release::TrustFileChannel& channel) {
    const std::string array_name = "k" + std::string(function) + "Keys";
    std::string source = "constexpr std::string_view " + array_name + "[] = {\n";
    for (const auto& key : channel.publicKeys) source += "    " + in_quotes(key) + ",\n";
    source += "};\n\nChannelMaterial " + std::string(function) + "_material() { return {" + array_name + ", " +
              in_quotes(channel.ledgerDigest) + "}; }\n";
    return source;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: torvane-trust-data <trust-file.json> <output.cpp>\n", stderr);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot read the file\n", argv[1]);
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    const auto file = release::read_trust_file(text.str());
    if (!file) {
        std::fprintf(stderr, "%s: %s\n", argv[1], file.error().c_str());
        return 1;
    }
    std::string source = "// Generated when the launcher was built from the trust file " + std::string(argv[1]) +
                         ".\n#include \"release/builtin_trust.hpp\"\n\nnamespace torvane::release::builtin {\n\n";
    source += channel_source("preview", file->preview);
    source += "\n";
    source += channel_source("stable", file->stable);
    source += "\n}  // namespace torvane::release::builtin\n";
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << source;
    if (!out.flush()) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
