#pragma once

#include <cstddef>

namespace torvane {

// The most bytes a signed release document may have, wherever it is read: from the release host,
// from an installed receipt, or as the text its canonical form is checked against.
inline constexpr std::size_t kMaxSignedDocumentBytes = 8'388'608;

}  // namespace torvane
