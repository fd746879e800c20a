#pragma once

#include <filesystem>

namespace torvane {

// Every create, write, flush, rename and removal that an installation makes in the install root
// reports itself here once it is done. Test builds install an observer that ends the process after
// a chosen one, so that each point between two file operations can be proved to leave the old
// version or the new one complete; delivered builds install none.
using InstallFileOperationObserver = void (*)();
void set_install_file_operation_observer(InstallFileOperationObserver observer);
void install_file_operation_done();

// Whether anything is at `path`: its metadata can be read, following links.
bool exists_following_links(const std::filesystem::path& path);

// Removes the folder with everything in it, one entry at a time, deepest first, following no link;
// each removal reports itself. A missing folder is no error. False when anything stays.
bool remove_install_tree(const std::filesystem::path& folder);

}  // namespace torvane
