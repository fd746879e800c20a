#pragma once

#include <chrono>
#include <string>

#include "core/channel.hpp"

namespace torvane {

// What is fixed when the launcher is built. Only the process entry binds the generated constants;
// tests construct their own value.
struct BuildConfig {
    ReleaseChannel channel = ReleaseChannel::preview;
    // The account service's HTTPS origin: "https://" and its host, no path, no trailing "/".
    std::string account_service = "https://accounts.torvane.invalid";
    // The release host's HTTPS origin: "https://" and its host, no path, no trailing "/".
    std::string release_host = "https://releases.torvane.invalid";
    // The one realtime game server a release may name (with the port 7770).
    std::string realtime_host = "realtime.torvane.invalid";
    // The limit of one release-host request with its body; only tests shorten it.
    std::chrono::milliseconds release_time_limit{12'000};
    // The product's web host: the only host a password-reset link may name.
    std::string reset_link_host = "torvane.invalid";
    // A PEM file of the only CA the HTTPS clients trust. Empty (always, outside test builds): the
    // system trust store.
    std::string test_ca_file;
    // A trust file whose key material replaces the built-in material. Empty (always, outside test
    // builds): the built-in trust data.
    std::string test_trust_file;
    // The whole-exchange limit of one account request; only tests shorten it.
    std::chrono::milliseconds account_time_limit{12'000};
    // How long a started game has to connect to its launch socket; zero: the channel's own limit.
    // Only tests set it.
    std::chrono::milliseconds launch_pipe_time_limit{0};
};

// The time a started game has to connect to its launch socket.
inline std::chrono::milliseconds launch_pipe_timeout(const BuildConfig& config) {
    if (config.launch_pipe_time_limit.count() > 0) return config.launch_pipe_time_limit;
    return std::chrono::seconds(channel_facts(config.channel).launch_wait_seconds);
}

}  // namespace torvane
