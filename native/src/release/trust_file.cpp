#include "release/trust_file.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/base64.hpp"
#include "core/json_reader.hpp"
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

// What the file gives for one channel, read in one pass and checked afterwards in a fixed order,
// so that the first fault named is the same wherever in the file it stands.
struct ChannelText {
    bool object = false;
    std::optional<std::string> unknown_key;  // the first key that is neither of the two
    bool keys_object = false;
    std::size_t key_count = 0;
    // For each entry of the channel's key table: whether its id was given, and its text when the
    // value was one (sized when the channel is an object).
    std::vector<bool> key_given;
    std::vector<std::optional<std::string>> key_texts;
    std::optional<std::string> digest;  // when "ledgerDigest" was a text
};

// The value at the cursor when it is a text; any other value is passed over.
bool read_text_if_text(json::StrictReader& reader, std::optional<std::string>& out) {
    if (reader.peek() != '"') return reader.skip_value();
    std::string text;
    if (!reader.read_value(text)) return false;
    out = std::move(text);
    return true;
}

bool read_public_keys(json::StrictReader& reader, std::span<const builtin::KeyEntry> entries, ChannelText& out) {
    if (reader.peek() != '{') return reader.skip_value();
    out.keys_object = true;
    return reader.read_object([&](std::string_view id) {
        ++out.key_count;
        const auto entry = std::ranges::find(entries, id, &builtin::KeyEntry::keyId);
        if (entry == entries.end()) return reader.skip_value();
        const auto index = static_cast<std::size_t>(entry - entries.begin());
        out.key_given[index] = true;
        return read_text_if_text(reader, out.key_texts[index]);
    });
}

bool read_channel_text(json::StrictReader& reader, std::span<const builtin::KeyEntry> entries, ChannelText& out) {
    out.key_given.assign(entries.size(), false);
    out.key_texts.assign(entries.size(), std::nullopt);
    if (reader.peek() != '{') return reader.skip_value();
    out.object = true;
    return reader.read_object([&](std::string_view key) {
        if (key == "publicKeys") return read_public_keys(reader, entries, out);
        if (key == "ledgerDigest") return read_text_if_text(reader, out.digest);
        if (!out.unknown_key) out.unknown_key = std::string(key);
        return reader.skip_value();
    });
}

std::expected<std::string, std::string> checked_public_key(const std::string& where,
                                                           const std::optional<std::string>& text) {
    if (!text) return Failure(where + ": public key is not a string");
    const std::string& key_text = *text;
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

std::expected<TrustFileChannel, std::string> checked_channel(const ChannelText& material, std::string_view channel,
                                                             std::span<const builtin::KeyEntry> entries) {
    if (auto table = check_table(channel, entries); !table) return Failure(table.error());
    if (!material.object) return Failure("the file has no object " + in_quotes(channel));
    if (material.unknown_key) return Failure(std::string(channel) + ": unknown key " + in_quotes(*material.unknown_key));
    if (!material.keys_object || material.key_count != entries.size()) {
        return Failure(std::string(channel) + ": \"publicKeys\" must name exactly the channel's " +
                       std::to_string(entries.size()) + " key(s)");
    }
    if (!material.digest || !is_lowercase_sha256_hex(*material.digest)) {
        return Failure(std::string(channel) + ": \"ledgerDigest\" is not 64 lowercase hexadecimal digits");
    }

    TrustFileChannel out;
    out.ledgerDigest = *material.digest;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string where = std::string(channel) + " key " + in_quotes(entries[i].keyId);
        if (!material.key_given[i]) return Failure(where + ": no public key given");
        auto checked = checked_public_key(where, material.key_texts[i]);
        if (!checked) return Failure(checked.error());
        out.publicKeys.push_back(std::move(*checked));
    }
    return out;
}

}  // namespace

// The file is read whole before anything in it is judged: text that is not strict JSON is refused
// as such even when an earlier part is wrong in another way.
std::expected<TrustFile, std::string> read_trust_file(std::string_view text) {
    ChannelText preview_text;
    ChannelText stable_text;
    std::optional<std::string> unknown_key;
    json::StrictReader reader(text);
    const bool read = reader.peek() == '{' && reader.read_object([&](std::string_view key) {
        if (key == "preview") return read_channel_text(reader, builtin::kPreviewKeys, preview_text);
        if (key == "stable") return read_channel_text(reader, builtin::kStableKeys, stable_text);
        if (!unknown_key) unknown_key = std::string(key);
        return reader.skip_value();
    });
    if (!read || !reader.at_end()) return Failure("not a strict JSON object");
    if (unknown_key) return Failure("unknown key " + in_quotes(*unknown_key));
    auto preview = checked_channel(preview_text, "preview", builtin::kPreviewKeys);
    if (!preview) return Failure(preview.error());
    auto stable = checked_channel(stable_text, "stable", builtin::kStableKeys);
    if (!stable) return Failure(stable.error());
    return TrustFile{std::move(*preview), std::move(*stable)};
}

}  // namespace torvane::release
