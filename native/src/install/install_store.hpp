#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "core/error.hpp"
#include "core/operation_gate.hpp"
#include "core/record_store.hpp"
#include "core/strict_json.hpp"

namespace torvane {

enum class InstallState : std::uint8_t { idle, building, verifying, activating, completed, failed };

std::string_view install_state_text(InstallState state) noexcept;

// Whether an installation is under way (building, verifying or activating): what the gates of the
// other operations refuse.
bool install_active(InstallState state) noexcept;

inline constexpr std::string_view kNoInstallationActive = "No installation is active.";

// The record of the latest install operation.
struct InstallSnapshot {
    std::string operation_id;
    std::string version;
    std::string message{kNoInstallationActive};
    std::uint64_t completed_files = 0;  // files finished in the current phase
    std::uint64_t total_files = 0;
    InstallState state = InstallState::idle;

    friend bool operator==(const InstallSnapshot&, const InstallSnapshot&) = default;
};

// The one JSON form of the record: the reply of the install commands and the "install-state" payload.
json::Value serialize_install_snapshot(const InstallSnapshot& record);

// The shared store of the record, created once at start-up and kept for the whole process.
using InstallStore = RecordStore<InstallSnapshot>;

inline constexpr std::string_view kInstallBuilding = "Building a verified staging version.";

// Sends the record as "install-state"; false when it could not be sent, which callers ignore.
bool emit_install_state(AppHandle& app, const InstallSnapshot& record);

inline constexpr std::string_view kInstallAlreadyActive = "An installation operation is already active.";

// The record's own refusal of a second installation: kind "state", "An installation operation is
// already active." while one is active; nothing otherwise.
[[nodiscard]] Result<void> check_no_installation_active(const InstallStore& store);

// The start of an installation: under `gate`, first the record's own refusal (kind "state", "An
// installation operation is already active." while one is active), then `others_idle`; when both
// pass, the record becomes `started` and is sent. Play and an installation are never active
// together (each one's check refuses the other), so the record's own refusal comes first as in the
// command's early checks. A refusal changes nothing and sends nothing.
[[nodiscard]] Result<InstallSnapshot> begin_install_operation(InstallStore& store, AppHandle& app, OperationGate& gate,
                                                              const OperationCheck& others_idle,
                                                              const InstallSnapshot& started);

// The install task's transitions. Each changes the record under the store's lock, sends the copy
// after the lock is released and returns it.
InstallSnapshot record_install_progress(InstallStore& store, AppHandle& app, std::uint64_t count);
InstallSnapshot mark_install_verifying(InstallStore& store, AppHandle& app);
InstallSnapshot mark_install_activating(InstallStore& store, AppHandle& app);
InstallSnapshot mark_install_completed(InstallStore& store, AppHandle& app);
InstallSnapshot mark_install_failed(InstallStore& store, AppHandle& app, std::string_view message);

}  // namespace torvane
