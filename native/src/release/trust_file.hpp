#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

// The trust file: the release signing public keys and ledger baseline digest of the preview and
// stable channels, for the key tables in builtin_trust.hpp.
//
//   {"preview": {"publicKeys": {"<key id>": "<Base64 of 32 bytes>", ...}, "ledgerDigest": "<hex>"},
//    "stable":  {...}}
namespace torvane::release {

struct TrustFileChannel {
    std::vector<std::string> publicKeys;  // in the order of the channel's key table
    std::string ledgerDigest;
};

struct TrustFile {
    TrustFileChannel preview;
    TrustFileChannel stable;
};

// Reads a trust file and proves every text well-formed: strict JSON, both channels and nothing
// else, exactly the ids of each channel's key table, each key 44 characters of padded Base64 that
// decode to an Ed25519 point of large order, each digest 64 lowercase hexadecimal digits. The error
// says what is wrong and where.
std::expected<TrustFile, std::string> read_trust_file(std::string_view text);

}  // namespace torvane::release
