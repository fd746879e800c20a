#include "install/folder_spread.hpp"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string_view>
#include <unordered_map>

namespace torvane {

std::vector<std::size_t> spread_over_folders(const std::vector<PlannedClientFile>& files) {
    // Each file's place among its folder's files; folders numbered as they first appear.
    struct Place {
        std::size_t rank = 0;
        std::size_t folder = 0;
    };
    std::unordered_map<std::string_view, std::size_t> numbers;
    std::vector<std::size_t> counts;  // files of each folder
    std::vector<Place> places(files.size());
    for (std::size_t n = 0; n < files.size(); ++n) {
        const std::string_view path = files[n].path;
        const std::size_t slash = path.rfind('/');
        const std::string_view folder = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
        const auto [found, added] = numbers.try_emplace(folder, counts.size());
        if (added) counts.push_back(0);
        places[n] = {counts[found->second]++, found->second};
    }
    std::vector<std::size_t> order(files.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // By the middle of each file's share of its folder, (rank + 1/2) / count, compared exactly (a
    // list bound to a few megabytes holds far fewer than 2^31 files, so the products fit); ties by
    // the folder's number. Within a folder the ranks keep the list order.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const Place& x = places[a];
        const Place& y = places[b];
        const auto left = static_cast<std::uint64_t>(2 * x.rank + 1) * counts[y.folder];
        const auto right = static_cast<std::uint64_t>(2 * y.rank + 1) * counts[x.folder];
        if (left != right) return left < right;
        return x.folder < y.folder;
    });
    return order;
}

}  // namespace torvane
