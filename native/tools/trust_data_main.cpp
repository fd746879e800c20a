// Build-time generator: reads the trust file (the public keys and ledger baseline digests of the
// preview and stable channels), proves every text well-formed, and writes the source that embeds
// them. Any fault stops the build with a message instead of surfacing as an assertion at run time.
//
//   torvane-trust-data <trust-file.json> <output.cpp>
#include <cstdio>
#include <fstream>
#include <span>
#include <sstream>
#include <string>

#include "core/base64.hpp"
#include "core/strict_json.hpp"
#include "core/utc_timestamp.hpp"
#include "release/builtin_trust.hpp"
#include "release/ed25519.hpp"
#include "release/release_rules.hpp"

namespace {

using namespace torvane;
namespace builtin = torvane::release::builtin;

struct Fault {
    std::string what;
};

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

void check_table(std::string_view channel, std::span<const builtin::KeyEntry> entries) {
    for (const auto& entry : entries) {
        const std::string where = std::string(channel) + " key " + in_quotes(entry.keyId);
        if (!release::is_release_identifier(entry.keyId)) throw Fault{where + ": id is not a release identifier"};
        if (!parse_canonical_utc_timestamp(entry.activatedAtUtc)) {
            throw Fault{where + ": activation " + in_quotes(entry.activatedAtUtc) + " is not a canonical UTC timestamp"};
        }
        if (entry.status != "current" && entry.status != "next" && entry.status != "retired" &&
            entry.status != "revoked") {
            throw Fault{where + ": unknown status"};
        }
    }
}

std::string checked_public_key(const std::string& where, const json::Value& text) {
    if (!text.is_string()) throw Fault{where + ": public key is not a string"};
    const auto key_text = text.get<std::string>();
    const auto bytes = decode_base64_strict(key_text);
    if (key_text.size() != 44 || !bytes) throw Fault{where + ": public key is not 44 characters of padded Base64"};
    if (bytes->size() != 32) throw Fault{where + ": public key is not 32 bytes"};
    release::Ed25519PublicKey key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    if (!release::is_ed25519_point_of_large_order(key)) {
        throw Fault{where + ": public key is not an Ed25519 point of large order"};
    }
    return key_text;
}

// The channel's entries in the table's order, as C++ source.
std::string channel_source(const json::Value& file, std::string_view channel, std::string_view function,
                           std::span<const builtin::KeyEntry> entries) {
    check_table(channel, entries);
    const auto found = file.find(std::string(channel));
    if (found == file.end() || !found->is_object()) throw Fault{"the file has no object " + in_quotes(channel)};
    const json::Value& material = *found;
    for (const auto& [key, value] : material.items()) {
        if (key != "publicKeys" && key != "ledgerDigest") throw Fault{std::string(channel) + ": unknown key " + in_quotes(key)};
    }
    const auto keys = material.find("publicKeys");
    if (keys == material.end() || !keys->is_object() || keys->size() != entries.size()) {
        throw Fault{std::string(channel) + ": \"publicKeys\" must name exactly the channel's " +
                    std::to_string(entries.size()) + " key(s)"};
    }
    const auto digest = material.find("ledgerDigest");
    if (digest == material.end() || !digest->is_string() ||
        !release::is_lowercase_sha256_hex(digest->get<std::string>())) {
        throw Fault{std::string(channel) + ": \"ledgerDigest\" is not 64 lowercase hexadecimal digits"};
    }

    const std::string array_name = "k" + std::string(function) + "Keys";
    std::string source = "constexpr std::string_view " + array_name + "[] = {\n";
    for (const auto& entry : entries) {
        const std::string where = std::string(channel) + " key " + in_quotes(entry.keyId);
        const auto key = keys->find(std::string(entry.keyId));
        if (key == keys->end()) throw Fault{where + ": no public key given"};
        source += "    " + in_quotes(checked_public_key(where, *key)) + ",\n";
    }
    source += "};\n\nChannelMaterial " + std::string(function) + "_material() { return {" + array_name + ", " +
              in_quotes(digest->get<std::string>()) + "}; }\n";
    return source;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: torvane-trust-data <trust-file.json> <output.cpp>\n", stderr);
        return 2;
    }
    try {
        std::ifstream in(argv[1], std::ios::binary);
        if (!in) throw Fault{"cannot read the file"};
        std::stringstream text;
        text << in.rdbuf();
        auto file = json::parse_strict(text.str());
        if (!file || !file->is_object()) throw Fault{"not a strict JSON object"};
        for (const auto& [key, value] : file->items()) {
            if (key != "preview" && key != "stable") throw Fault{"unknown key " + in_quotes(key)};
        }
        std::string source = "// Generated when the launcher was built from the trust file " + std::string(argv[1]) +
                             ".\n#include \"release/builtin_trust.hpp\"\n\nnamespace torvane::release::builtin {\n\n";
        source += channel_source(*file, "preview", "preview", builtin::kPreviewKeys);
        source += "\n";
        source += channel_source(*file, "stable", "stable", builtin::kStableKeys);
        source += "\n}  // namespace torvane::release::builtin\n";
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out << source;
        if (!out.flush()) throw Fault{std::string("cannot write ") + argv[2]};
    } catch (const Fault& fault) {
        std::fprintf(stderr, "%s: %s\n", argv[1], fault.what.c_str());
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.what());
        return 1;
    }
    return 0;
}
