#pragma once

#include <string_view>

#include "core/secret.hpp"

namespace torvane {

// A compact JSON object of text members, written straight into a wiped buffer because its values
// include passwords, codes, reset tokens and the launch ticket.
class RequestBody {
public:
    RequestBody& add(std::string_view key, std::string_view value);
    SecretString finish();

private:
    SecretString text_;
    bool first_ = true;
};

}  // namespace torvane
