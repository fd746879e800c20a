/*
 * Serves embedded front-end files and the bundle's script hash. `get` scans the table in order for
 * an exact key and passes that entry's stored bytes to `brotli_decode`. The decoder grows its
 * output buffer one step at a time until the stream reports its end. Nothing is kept between
 * calls.
 */
#include "shell/asset_provider.hpp"

#include <memory>

#include <brotli/decode.h>

namespace torvane::shell {

namespace {

constexpr std::size_t kDecodeStep = 4096;

struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const noexcept { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stored) {
    // The deleter frees the decoder on every return path; a null instance gives nothing.
    std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) return std::nullopt;

    std::vector<std::uint8_t> plain;
    std::size_t available_in = stored.size();
    const std::uint8_t* next_in = stored.data();
    for (;;) {
        const std::size_t written = plain.size();
        // Each round adds 4096 bytes of room past what is already decoded, and the resize below
        // trims it back to what the decoder wrote; for example, 10000 plain bytes end as 4096 +
        // 4096 + 1808.
        plain.resize(written + kDecodeStep);
        std::size_t available_out = kDecodeStep;
        std::uint8_t* next_out = plain.data() + written;
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(
            decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        plain.resize(written + (kDecodeStep - available_out));
        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                if (available_in != 0) return std::nullopt;  // bytes after the end of the stream
                return plain;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                continue;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // the stored stream is cut short
            case BROTLI_DECODER_RESULT_ERROR:
                return std::nullopt;
        }
    }
}

std::optional<std::vector<std::uint8_t>> AssetProvider::get(std::string_view key) const {
    for (const EmbeddedFile& file : front_end_.files) {
        // The first entry with the exact key decides: if its bytes fail to decode, the result is
        // nothing, and no later entry is tried.
        if (file.key == key) return brotli_decode(file.stored);
    }
    return std::nullopt;
}

std::vector<PolicyHash> AssetProvider::hashes(std::string_view) const {
    std::vector<PolicyHash> list;
    // The page key is not consulted; an empty bundle hash gives an empty list, so no hash source
    // is added to the policy.
    if (!front_end_.script_hash.empty()) list.push_back({false, std::string(front_end_.script_hash)});
    return list;
}

}  // namespace torvane::shell
