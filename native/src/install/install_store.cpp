#include "install/install_store.hpp"

#include <array>

namespace torvane {

std::string_view install_state_text(InstallState state) noexcept {
    constexpr std::array<std::string_view, 6> kTexts = {"idle",       "building",  "verifying",
                                                        "activating", "completed", "failed"};
    return kTexts[static_cast<std::size_t>(state)];
}

json::Value serialize_install_snapshot(const InstallSnapshot& record) {
    json::Value value;
    value["operationId"] = record.operation_id;
    value["state"] = install_state_text(record.state);
    value["version"] = record.version;
    value["completedFiles"] = record.completed_files;
    value["totalFiles"] = record.total_files;
    value["message"] = record.message;
    return value;
}

}  // namespace torvane
