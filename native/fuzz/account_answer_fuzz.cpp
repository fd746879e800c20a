// An account-service answer body: the strict reading, the typed reads the answer records make, and
// the wiping of its texts.
#include "auth/account_requests.hpp"
#include "auth/account_service.hpp"
#include "core/strict_json.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace torvane;
    auto record = json::parse_strict(fuzz::bytes_of(data, size));
    if (!record) return 0;
    if (record->is_object()) {
        (void)json::read_bool(*record, "success");
        (void)json::read_text(*record, "accessToken");
        (void)json::read_unsigned<std::uint64_t>(*record, "expiresIn");
        (void)json::read_signed<std::int32_t>(*record, "retryAfter");
        (void)json::read_object(*record, "account");
        (void)auth::read_optional_text(*record, "message", true);
    }
    auth::wipe_json_texts(*record);
    return 0;
}
