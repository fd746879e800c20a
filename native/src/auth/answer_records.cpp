/*
 * Reads one optional text member from an answer record. An absent key gives none, and a null gives
 * none only when null_is_none is set. Any other value that is not text fails with a fault naming
 * the key.
 */
#include "auth/account_requests.hpp"

namespace torvane::auth {

json::Read<std::optional<std::string>> read_optional_text(const json::Value& object, std::string_view key,
                                                          bool null_is_none) {
    const auto found = object.find(std::string(key));
    if (found == object.end()) return std::optional<std::string>();
    if (found->is_null() && null_is_none) return std::optional<std::string>();
    if (!found->is_string()) return std::unexpected(json::JsonFault{std::string(key) + " is not text"});
    return std::optional<std::string>(found->get<std::string>());
}

}  // namespace torvane::auth
