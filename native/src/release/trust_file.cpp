#include "release/trust_file.hpp"

#include <algorithm>
#include <span>

#include "core/base64.hpp"
#include "core/strict_json.hpp"
#include "core/utc_timestamp.hpp"
#include "release/builtin_trust.hpp"
#include "release/ed25519.hpp"
#include "release/release_rules.hpp"

namespace torvane::release {

namespace {

using Failure = std::unexpected<std::string>;

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The fixed table itself must be sound before any material is matched against it.
std::expected<void, std::string> check_table(std::string_view channel, std::span<const builtin::KeyEntry> entries) {
    for (const auto& entry : entries) {
        const std::string where = std::string(channel) + " key " + in_quotes(entry.keyId);
        if (!is_release_identifier(entry.keyId)) return Failure(where + ": id is not a release identifier");
        if (!parse_canonical_utc_timestamp(entry.activatedAtUtc)) {
            return Failure(where + ": activation " + in_quotes(entry.activatedAtUtc) +
                           " is not a canonical UTC timestamp");
        }
        if (entry.status != "current" && entry.status != "next" && entry.status != "retired" &&
            entry.status != "revoked") {
            return Failure(where + ": unknown status");
        }
    }
    return {};
}

std::expected<std::string, std::string> checked_public_key(const std::string& where, const json::Value& text) {
    if (!text.is_string()) return Failure(where + ": public key is not a string");
    const auto key_text = text.get<std::string>();
    const auto bytes = decode_base64_strict(key_text);
    if (key_text.size() != 44 || !bytes) return Failure(where + ": public key is not 44 characters of padded Base64");
    if (bytes->size() != 32) return Failure(where + ": public key is not 32 bytes");
    Ed25519PublicKey key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    if (!is_ed25519_point_of_large_order(key)) {
        return Failure(where + ": public key is not an Ed25519 point of large order");
    }
    return key_text;
}

std::expected<TrustFileChannel, std::string> read_channel(const json::Value& file, std::string_view channel,
                                                          std::span<const builtin::KeyEntry> entries) {
    if (auto table = check_table(channel, entries); !table) return Failure(table.error());
    const auto found = file.find(std::string(channel));
    if (found == file.end() || !found->is_object()) return Failure("the file has no object " + in_quotes(channel));
    const json::Value& material = *found;
    for (const auto& [key, value] : material.items()) {
        if (key != "publicKeys" && key != "ledgerDigest") {
            return Failure(std::string(channel) + ": unknown key " + in_quotes(key));
        }
    }
    const auto keys = material.find("publicKeys");
    if (keys == material.end() || !keys->is_object() || keys->size() != entries.size()) {
        return Failure(std::string(channel) + ": \"publicKeys\" must name exactly the channel's " +
                       std::to_string(entries.size()) + " key(s)");
    }
    const auto digest = material.find("ledgerDigest");
    if (digest == material.end() || !digest->is_string() || !is_lowercase_sha256_hex(digest->get<std::string>())) {
        return Failure(std::string(channel) + ": \"ledgerDigest\" is not 64 lowercase hexadecimal digits");
    }

    TrustFileChannel out;
    out.ledgerDigest = digest->get<std::string>();
    for (const auto& entry : entries) {
        const std::string where = std::string(channel) + " key " + in_quotes(entry.keyId);
        const auto key = keys->find(std::string(entry.keyId));
        if (key == keys->end()) return Failure(where + ": no public key given");
        auto checked = checked_public_key(where, *key);
        if (!checked) return Failure(checked.error());
        out.publicKeys.push_back(std::move(*checked));
    }
    return out;
}

}  // namespace

std::expected<TrustFile, std::string> read_trust_file(std::string_view text) {
    auto file = json::parse_strict(text);
    if (!file || !file->is_object()) return Failure("not a strict JSON object");
    for (const auto& [key, value] : file->items()) {
        if (key != "preview" && key != "stable") return Failure("unknown key " + in_quotes(key));
    }
    auto preview = read_channel(*file, "preview", builtin::kPreviewKeys);
    if (!preview) return Failure(preview.error());
    auto stable = read_channel(*file, "stable", builtin::kStableKeys);
    if (!stable) return Failure(stable.error());
    return TrustFile{std::move(*preview), std::move(*stable)};
}

}  // namespace torvane::release
