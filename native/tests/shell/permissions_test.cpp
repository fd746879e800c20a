/*
 * Tests the shell's permission and configuration rules. These cover the command grants the
 * configuration resolves to, when a command from the page is allowed, and what counts as a shell
 * command. They also cover each channel's application identity and window settings, strict version
 * parsing, and the thread that runs work with a large stack. Grants come from
 * resolve_grants(application_config(...)), and that same list is what shell_command_allowed checks
 * against.
 */
#include <pthread.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "shell/app_config.hpp"
#include "shell/context_thread.hpp"
#include "shell/permissions.hpp"

namespace torvane::shell {
namespace {

// Exact, case-sensitive key match over the resolved grant list.
bool granted(const std::vector<CommandGrant>& grants, std::string_view key) {
    return std::any_of(grants.begin(), grants.end(), [&](const CommandGrant& g) { return g.key == key; });
}

TEST(Grants, ResolveToTheDefaultSetsPlusTheFourWindowControls) {
    const auto grants = resolve_grants(application_config(ReleaseChannel::preview));
    // The two lists below pin both sides: keys that must be granted, and nearby window commands,
    // such as maximize, hide and set_size, that must stay ungranted.
    EXPECT_EQ(grants.size(), 96u);
    for (std::string_view key : {"plugin:window|minimize", "plugin:window|close", "plugin:window|start_dragging",
                                 "plugin:window|toggle_maximize", "plugin:window|internal_toggle_maximize",
                                 "plugin:event|listen", "plugin:event|unlisten", "plugin:window|inner_size"}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(granted(grants, key));
    }
    for (std::string_view key : {"plugin:window|maximize", "plugin:window|hide", "plugin:window|set_size",
                                 "plugin:window|unmaximize", "plugin:webview|create_webview"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(granted(grants, key));
    }
}

TEST(Grants, AllowOnlyGrantedKeysForTheMainWindowOnLocalPages) {
    const auto grants = resolve_grants(application_config(ReleaseChannel::preview));
    struct Case {
        std::string_view name;
        std::string_view key;
        std::string_view label;
        bool local;
        bool allowed;
    };
    // A command is allowed only when all three conditions hold: its key is granted exactly, the
    // window label is exactly "main" (not a prefix match), and the request comes from a local
    // page.
    constexpr Case kCases[] = {
        {"granted key", "plugin:window|toggle_maximize", "main", true, true},
        {"not granted", "plugin:window|maximize", "main", true, false},
        {"hide is not granted", "plugin:window|hide", "main", true, false},
        {"another window", "plugin:window|toggle_maximize", "other", true, false},
        {"a label that only begins with main", "plugin:window|toggle_maximize", "main2", true, false},
        {"a remote page", "plugin:window|toggle_maximize", "main", false, false},
        {"letter case counts", "plugin:window|Minimize", "main", true, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shell_command_allowed(grants, c.key, c.label, c.local), c.allowed);
    }
}

TEST(Grants, OnlyThePluginFormIsAShellCommand) {
    struct Case {
        std::string_view key;
        bool shell;
    };
    // A shell command needs the case-sensitive "plugin:" prefix, a non-empty plugin name, a "|",
    // and a non-empty command after it.
    constexpr Case kCases[] = {
        {"plugin:window|minimize", true}, {"bootstrap", false}, {"plugin:|minimize", false},
        {"plugin:window|", false},        {"plugin:window", false}, {"Plugin:window|minimize", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(is_shell_command(c.key), c.shell);
    }
}

TEST(ApplicationConfig, HoldsTheIdentityAndTheWindow) {
    const AppConfig& config = application_config(ReleaseChannel::preview);
    EXPECT_EQ(config.identity.product_name, "Torvane Preview");
    // 30 is the length of the preview identifier, "com.torvanestudio.launcher.app", shown in the
    // next test.
    EXPECT_EQ(config.identity.identifier.size(), 30u);
    EXPECT_EQ(config.package.version.major, 1u);
    EXPECT_EQ(config.package.version.minor, 0u);
    EXPECT_EQ(config.package.version.patch, 1u);
    EXPECT_EQ(config.package.package_name, "torvane-launcher");
    EXPECT_EQ(config.window.label, "main");
    EXPECT_EQ(config.window.title, "Torvane");
    EXPECT_EQ(config.window.width, 1440);
    EXPECT_EQ(config.window.height, 900);
    EXPECT_EQ(config.window.min_width, 900);
    EXPECT_EQ(config.window.min_height, 620);
    EXPECT_TRUE(config.window.center);
    EXPECT_FALSE(config.window.decorations);
    EXPECT_EQ(config.content_security_policy.size(), 189u);
    // There is a single capability, named for the main window.
    ASSERT_EQ(config.capabilities.size(), 1u);
    EXPECT_EQ(config.capabilities[0].identifier, "main-window");
}

// Each channel is an application of its own; the delivered preview build keeps the plain names.
TEST(ApplicationConfig, GivesEveryChannelItsOwnApplication) {
    struct Case {
        ReleaseChannel channel;
        std::string_view product_name;
        std::string_view identifier;
        std::string_view program_name;
        std::string_view title;
    };
    // The preview channel keeps the plain program name and window title, yet its product name and
    // identifier still carry the channel.
    constexpr Case kCases[] = {
        {ReleaseChannel::preview, "Torvane Preview", "com.torvanestudio.launcher.app", "torvane-launcher", "Torvane"},
        {ReleaseChannel::stable, "Torvane Stable", "com.torvanestudio.launcher.stable", "torvane-launcher-stable",
         "Torvane Stable"},
        {ReleaseChannel::development, "Torvane Development", "com.torvanestudio.launcher.development",
         "torvane-launcher-development", "Torvane Development"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(channel_name(c.channel));
        const AppConfig& config = application_config(c.channel);
        EXPECT_EQ(config.identity.product_name, c.product_name);
        EXPECT_EQ(config.package.name, c.product_name);
        EXPECT_EQ(config.identity.identifier, c.identifier);
        EXPECT_EQ(config.package.package_name, c.program_name);
        EXPECT_EQ(config.window.title, c.title);
        // Everything else is the same application.
        const AppConfig& preview = application_config(ReleaseChannel::preview);
        EXPECT_EQ(config.identity.version, preview.identity.version);
        EXPECT_EQ(config.package.version.patch, 1u);
        EXPECT_EQ(config.window.width, preview.window.width);
        EXPECT_EQ(config.content_security_policy, preview.content_security_policy);
        // Each channel resolves the same number of grants: the channel changes the names, not the
        // count of permissions.
        EXPECT_EQ(resolve_grants(config).size(), resolve_grants(preview).size());
    }
}

// The build names the binary and the desktop entry as the configuration of its channel does.
TEST(ApplicationConfig, NamesTheBuildsOwnBinary) {
    const AppConfig& config = application_config(TORVANE_BUILT_CHANNEL);
    EXPECT_EQ(config.package.package_name, TORVANE_BUILT_PROGRAM_NAME);
    EXPECT_EQ(config.identity.product_name, TORVANE_BUILT_PRODUCT_NAME);
}

TEST(SemanticVersion, ParsesOnlyThreePlainNumbers) {
    struct Case {
        std::string_view text;
        bool valid;
    };
    // Only exactly three dot-separated decimal numbers parse. A missing or extra part, an empty
    // part, a pre-release suffix or a leading zero is refused.
    constexpr Case kCases[] = {{"1.0.1", true}, {"10.20.30", true}, {"1.0", false},      {"1.0.1-beta", false},
                               {"01.0.1", false}, {"1..1", false},  {"1.0.1.0", false},  {"", false}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        SemanticVersion version;
        EXPECT_EQ(parse_semantic_version(c.text, version), c.valid);
    }
}

TEST(ContextThread, RunsTheWorkOnAThreadWithAnEightMebibyteStack) {
    std::size_t stack = 0;
    bool other_thread = false;
    const pthread_t caller = pthread_self();
    // stack and other_thread are read after the call returns, so the work must have finished by
    // then. The ASSERT inside the lambda leaves only the lambda.
    ASSERT_TRUE(run_on_context_thread([&] {
        other_thread = !pthread_equal(pthread_self(), caller);
        pthread_attr_t attributes;
        // pthread_getattr_np is a GNU extension that reports a running thread's attributes,
        // including its actual stack size.
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
    }));
    EXPECT_TRUE(other_thread);
    // EXPECT_GE allows the reported stack to be larger than kContextThreadStackBytes.
    EXPECT_GE(stack, kContextThreadStackBytes);
}

}  // namespace
}  // namespace torvane::shell
