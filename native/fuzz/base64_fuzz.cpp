// Strict Base64: what it decodes is encoded back to the very same text.
#include "core/base64.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace torvane;
    const std::string_view text = fuzz::bytes_of(data, size);
    auto decoded = decode_base64_strict(text);
    if (decoded) fuzz::require(encode_base64(*decoded) == text);
    return 0;
}
