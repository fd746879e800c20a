#pragma once

#include <string>

namespace torvane {

// The signed documents exactly as received, kept for the installed version's receipt.
struct SignedReleaseReceipt {
    std::string latest_document;
    std::string latest_signature;
    std::string manifest_file_name;
    std::string manifest_document;
    std::string manifest_signature;
};

}  // namespace torvane
