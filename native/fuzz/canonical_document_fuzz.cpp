// The canonical check of the three signed document types against the strict reader and the
// canonical writer: a document accepted in the one pass is strict JSON whose canonical text is the
// document itself; one refused as not canonical is strict JSON (its text may still be canonical as
// JSON, with its keys out of the record's order); one the strict reader refuses is never more than
// invalid JSON.
#include "core/canonical_json.hpp"
#include "fuzz_support.hpp"
#include "release/canonical_document.hpp"
#include "release/client_file_manifest.hpp"
#include "release/latest_manifest.hpp"
#include "release/signature.hpp"

namespace {

using namespace torvane;
using namespace torvane::release;

template <class Reader, class Writer>
void check(std::string_view bytes, std::string_view name, Reader reader, Writer writer) {
    auto read = read_canonical_document(bytes, name, reader, writer);
    const bool sized = !bytes.empty() && bytes.size() <= kMaxSignedDocumentBytes && !bytes.starts_with("\xEF\xBB\xBF");
    auto strict = json::parse_strict(bytes);
    if (read) {
        fuzz::require(strict.has_value());
        fuzz::require(json::write_canonical_json(*strict) == bytes);
        return;
    }
    const std::string& message = read.error().message;
    if (!sized) {
        fuzz::require(message == std::string(name) + std::string(kInvalidEncodingOrSize));
    } else if (message == std::string(name) + std::string(kNotCanonicalJson)) {
        fuzz::require(strict.has_value());
    } else {
        fuzz::require(message == std::string(name) + std::string(kInvalidJson));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::bytes_of(data, size);
    check(bytes, kLatestManifestName, read_latest_manifest_record, latest_manifest_record);
    check(bytes, kClientFileManifestName, read_signed_client_manifest_record, canonical_client_manifest_text);
    check(bytes, kSignatureEnvelopeName, read_signature_envelope_record, signature_envelope_record);
    return 0;
}
