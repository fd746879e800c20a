#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/app_handle.hpp"
#include "core/error.hpp"
#include "download/download_store.hpp"
#include "patch/download_item.hpp"
#include "platform/runtime.hpp"

namespace torvane {

// How the task's transfers talk to the sources. The defaults are the delivered ones; tests shorten
// the waits and name their own CA.
struct DownloadTransferLimits {
    // For establishing a connection; a whole request and a body have no time limit.
    std::chrono::milliseconds connect_timeout{10'000};
    // An answer or body that brings no byte for this long is ended as a failed stream, so a source
    // that stops sending without closing cannot hold its file for ever.
    std::chrono::milliseconds stall_limit{60'000};
    // The back-off before a source's second attempt; doubled before its third.
    std::chrono::milliseconds first_retry_wait{500};
    // A PEM file of the only CA to trust; empty (always, outside test builds): the system store.
    std::string ca_file;
};

// What the start of an operation hands its task.
struct DownloadTaskInputs {
    std::shared_ptr<DownloadStore> store;
    AppHandle* app = nullptr;  // for events; outlives the task
    std::string operation_id;
    std::filesystem::path folder;  // the operation's download folder
    std::vector<DownloadItem> items;
    std::shared_ptr<DownloadControl> control;
    std::string base_address;
    std::uint32_t bandwidth_limit_kbps = 0;  // 0: no limit
    DownloadTransferLimits limits;
    // The records of installed downloads (download_folder.hpp) that were in the folder when the
    // operation was planned: the task carries them out before it fetches anything, since what it
    // fetches was planned against the version they name. Those that come later, it carries out as
    // its last step.
    std::vector<std::string> earlier_records = {};
    // The install root the operation was planned for: only its records are carried out.
    std::filesystem::path install_root = {};
};

// The download task of one operation: fetches the items into the folder (up to three at a time,
// each from its sources in turn, three attempts per source, resuming partial files), verifies each by
// size and SHA-256 and renames it to digest + ".ready". It keeps the record up to date while the
// record is its operation's, stops at the next checkpoint after a pause or cancel in its control
// cell (transfers in flight included), and ends the record as completed or failed. It first waits
// for the store's previous task to end, then holds the folder's lock until its last transfer has ended:
// while another launcher holds it the task fails at once with its kind "operationActive". Never throws;
// its effect is on the record and the folder.
asio::awaitable<void> run_download_task(platform::Runtime& runtime, DownloadTaskInputs inputs);

}  // namespace torvane
