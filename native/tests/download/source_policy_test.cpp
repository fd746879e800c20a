/*
 * Tests fetch_from_sources, the per-file policy that goes through an item's source paths in order,
 * joined to a base address. Each source gets up to three attempts, with a back-off before each
 * retry. run_policy supplies SourceSteps whose checkpoint, wait, attempt, finalize and
 * discard_part answer from scripted queues and append to a trace. Each case then compares the
 * exact sequence of requests and the final Result. wait_before_attempt gives the back-off: none
 * before the first attempt, then the base wait doubled on each further retry.
 */
#include "download/source_policy.hpp"

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

namespace torvane {
namespace {

using namespace std::chrono_literals;

// Source paths are joined to this base, so "a.bin" becomes kFirst and "mirror/a.bin" becomes
// kMirror.
constexpr std::string_view kBase = "https://releases.test/preview/";

// What a step of the script does when the policy reaches it.
struct Step {
    // checked, paused and cancelled answer the checkpoint; the other kinds answer an attempt.
    enum What { checked, paused, cancelled, verified, differs, unavailable, stream_failed, attempt_cancelled } what;
};

// Runs the policy over steps that answer from a script and writes down, in order, what the policy
// asked for: "check", "wait 500", "get <address>", "finalize", "discard".
struct PolicyRun {
    std::vector<std::string> trace;
    // This stays empty if the coroutine ended by throwing, which the ASSERT in the table test
    // catches.
    std::optional<Result<void>> answer;
};

PolicyRun run_policy(const DownloadItem& item, std::deque<Step::What> checks, std::deque<Step::What> attempts,
               bool finalize_fails = false) {
    PolicyRun run;
    const SourceSteps steps{
        .checkpoint = [&]() -> Result<void> {
            run.trace.push_back("check");
            // Once the queue is empty, every check passes, so a case lists checks only up to the
            // one that stops the file.
            const auto what = checks.empty() ? Step::checked : checks.front();
            if (!checks.empty()) checks.pop_front();
            if (what == Step::paused) return fail(ErrorKind::paused, "Download paused.");
            if (what == Step::cancelled) return fail(ErrorKind::cancelled, "Download cancelled.");
            return {};
        },
        .wait = [&](std::chrono::milliseconds wait) -> asio::awaitable<void> {
            run.trace.push_back("wait " + std::to_string(wait.count()));
            co_return;
        },
        .attempt = [&](const std::string& address) -> asio::awaitable<Result<DownloadedFileCheck>> {
            run.trace.push_back("get " + address);
            // The attempt queue must hold an answer for every attempt the case expects.
            const auto what = attempts.front();
            attempts.pop_front();
            switch (what) {
                case Step::verified: co_return DownloadedFileCheck::verified;
                case Step::differs: co_return DownloadedFileCheck::differs;
                case Step::stream_failed: co_return fail(ErrorKind::network, "Download stream failed.");
                case Step::attempt_cancelled: co_return fail(ErrorKind::cancelled, "Download cancelled.");
                // unavailable, and any other kind not listed, becomes a network error with the
                // source-unavailable message.
                default: co_return fail(ErrorKind::network, kDownloadSourceUnavailable);
            }
        },
        .finalize = [&]() -> asio::awaitable<Result<void>> {
            run.trace.push_back("finalize");
            if (finalize_fails) co_return fail(ErrorKind::installation, "Verified download could not be finalized.");
            co_return Result<void>{};
        },
        .discard_part = [&]() -> asio::awaitable<void> {
            run.trace.push_back("discard");
            co_return;
        },
    };
    asio::io_context io;
    asio::co_spawn(io, fetch_from_sources(item, kBase, 500ms, steps), [&](std::exception_ptr thrown, Result<void> answer) {
        if (!thrown) run.answer = std::move(answer);
    });
    // Every step completes without suspending on real I/O, so run() returns once the policy has
    // finished.
    io.run();
    return run;
}

// The digest is 64 'a' characters and the declared size is 10 bytes.
DownloadItem item_with(std::vector<std::string> sources) { return {std::string(64, 'a'), std::move(sources), 10}; }

const std::string kFirst = "https://releases.test/preview/a.bin";
const std::string kMirror = "https://releases.test/preview/mirror/a.bin";

TEST(SourcePolicy, WaitsNothingThenTheFirstRetryWaitThenTwiceIt) {
    // Attempt 0 waits nothing, attempt 1 waits the base, and attempt 2 waits twice the base: 500
    // ms gives 1000 ms, and 20 ms gives 40 ms.
    EXPECT_EQ(wait_before_attempt(0, 500ms), 0ms);
    EXPECT_EQ(wait_before_attempt(1, 500ms), 500ms);
    EXPECT_EQ(wait_before_attempt(2, 500ms), 1000ms);
    EXPECT_EQ(wait_before_attempt(2, 20ms), 40ms);
}

// Each row: the checks' and attempts' answers in order, what the policy asked for, and how the file ended.
TEST(SourcePolicy, TriesEachSourceThreeTimesInOrderAndEndsTheFileAsItShould) {
    struct Case {
        std::string_view name;
        std::vector<std::string> sources;
        std::deque<Step::What> checks;
        std::deque<Step::What> attempts;
        bool finalize_fails;
        std::vector<std::string> trace;
        std::optional<ErrorKind> kind;  // nothing: the file is in place
        std::string_view message;
    };
    // A new source starts with no wait. A differing digest is discarded after each attempt. A
    // refused "../a.bin" makes no request but uses its three checks and back-offs before "a.bin"
    // starts fresh. A failed finalize or a cancelled attempt ends the file at once. A pause is
    // checked ahead of the retry's wait. When all attempts fail, the last error is kept.
    const Case kCases[] = {
        {"the first attempt brings the file", {"a.bin"}, {}, {Step::verified}, false,
         {"check", "get " + kFirst, "finalize"}, std::nullopt, ""},
        {"a source failing three times hands over to the next, which starts at once", {"a.bin", "mirror/a.bin"}, {},
         {Step::unavailable, Step::stream_failed, Step::unavailable, Step::verified}, false,
         {"check", "get " + kFirst, "check", "wait 500", "get " + kFirst, "check", "wait 1000", "get " + kFirst, "check",
          "get " + kMirror, "finalize"},
         std::nullopt, ""},
        {"every attempt failing ends the file with the last error", {"a.bin"}, {},
         {Step::unavailable, Step::unavailable, Step::stream_failed}, false,
         {"check", "get " + kFirst, "check", "wait 500", "get " + kFirst, "check", "wait 1000", "get " + kFirst},
         ErrorKind::network, "Download stream failed."},
        {"another digest removes the part and counts as a failed attempt", {"a.bin"}, {},
         {Step::differs, Step::differs, Step::differs}, false,
         {"check", "get " + kFirst, "discard", "check", "wait 500", "get " + kFirst, "discard", "check", "wait 1000",
          "get " + kFirst, "discard"},
         ErrorKind::checksum, "Downloaded file failed SHA-256 verification."},
        {"an item without sources fails at once", {}, {}, {}, false, {}, ErrorKind::network,
         "All approved download sources failed."},
        {"a refused address is a failed attempt, with its back-off", {"../a.bin", "a.bin"}, {}, {Step::verified}, false,
         {"check", "check", "wait 500", "check", "wait 1000", "check", "get " + kFirst, "finalize"}, std::nullopt, ""},
        {"a failed finalize ends the file without another attempt", {"a.bin", "mirror/a.bin"}, {}, {Step::verified}, true,
         {"check", "get " + kFirst, "finalize"}, ErrorKind::installation, "Verified download could not be finalized."},
        {"a pause before the first attempt asks for nothing", {"a.bin"}, {Step::paused}, {}, false, {"check"},
         ErrorKind::paused, "Download paused."},
        {"a pause before a retry comes ahead of its back-off", {"a.bin"}, {Step::checked, Step::paused},
         {Step::unavailable}, false, {"check", "get " + kFirst, "check"}, ErrorKind::paused, "Download paused."},
        {"a cancel before the next source stops there", {"a.bin", "mirror/a.bin"},
         {Step::checked, Step::checked, Step::checked, Step::cancelled},
         {Step::unavailable, Step::unavailable, Step::unavailable}, false,
         {"check", "get " + kFirst, "check", "wait 500", "get " + kFirst, "check", "wait 1000", "get " + kFirst, "check"},
         ErrorKind::cancelled, "Download cancelled."},
        {"a cancel inside an attempt ends the file at once", {"a.bin", "mirror/a.bin"}, {}, {Step::attempt_cancelled},
         false, {"check", "get " + kFirst}, ErrorKind::cancelled, "Download cancelled."},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each case passes its own copies of the queues, since run_policy consumes them.
        const PolicyRun run = run_policy(item_with(c.sources), c.checks, c.attempts, c.finalize_fails);
        EXPECT_EQ(run.trace, c.trace);
        // The policy must finish without throwing, so that answer is set before it is read.
        ASSERT_TRUE(run.answer.has_value());
        if (!c.kind) {
            EXPECT_TRUE(run.answer->has_value());
            continue;
        }
        ASSERT_FALSE(run.answer->has_value());
        EXPECT_EQ(run.answer->error().kind, *c.kind);
        EXPECT_EQ(run.answer->error().message, c.message);
    }
}

}  // namespace
}  // namespace torvane
