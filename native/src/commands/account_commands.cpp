/*
 * Command bodies for the account features. Each body reads its arguments from the call and turns a
 * missing or mistyped one into a refusal that names the command. Passwords, codes and the reset
 * link are read through secret_argument. Each body then hands its arguments to the matching auth
 * function. register_account_commands wraps every body in on_blocking_pool and adds it to the
 * table under its name and failure code.
 */
#include "commands/account_commands.hpp"

#include "auth/account_requests.hpp"
#include "auth/reset_link.hpp"
#include "commands/context.hpp"
#include "core/text.hpp"

namespace torvane {

namespace {

// Reads a text argument that is a secret into a wiped buffer and wipes the plain copy it was read into.
std::expected<SecretString, Refusal> secret_argument(const CommandArgs& args, std::string_view key,
                                                     std::string_view command) {
    auto text = args.text_member(key);
    // The refusal takes its detail from the read, for example "\"password\" is missing".
    if (!text) return std::unexpected(argument_refusal(key, command, text.error().detail));
    SecretString secret(*text);
    wipe_string(*text);
    return secret;
}

CommandOutcome sign_in(LauncherContext& context, const CommandArgs& args) {
    // kCommand is the name the refusal text gives, and it matches the name registered in the table
    // below.
    constexpr std::string_view kCommand = "authenticate";
    auto username = text_argument(args, "username", kCommand);
    // Arguments are read in order, so when both are absent the refusal names username.
    if (!username) return std::unexpected(username.error());
    auto password = secret_argument(args, "password", kCommand);
    if (!password) return std::unexpected(password.error());
    // Trimming and the length checks happen inside authenticate, not here.
    return auth::authenticate(context.config, *context.stores.auth, *username, *password);
}

// Takes no arguments; the call's args are ignored.
CommandOutcome sign_out(LauncherContext& context, const CommandArgs&) {
    return auth::logout(context.config, *context.stores.auth);
}

CommandOutcome register_new_account(LauncherContext& context, const CommandArgs& args) {
    constexpr std::string_view kCommand = "register_account";
    auto username = text_argument(args, "username", kCommand);
    if (!username) return std::unexpected(username.error());
    auto email = text_argument(args, "email", kCommand);
    if (!email) return std::unexpected(email.error());
    auto password = secret_argument(args, "password", kCommand);
    if (!password) return std::unexpected(password.error());
    return auth::register_account(context.config, *username, *email, *password);
}

CommandOutcome check_username(LauncherContext& context, const CommandArgs& args) {
    auto username = text_argument(args, "username", "check_username_availability");
    if (!username) return std::unexpected(username.error());
    return auth::check_username_availability(context.config, *username);
}

CommandOutcome request_email_code(LauncherContext& context, const CommandArgs& args) {
    auto email = text_argument(args, "email", "request_email_verification");
    if (!email) return std::unexpected(email.error());
    return auth::request_email_verification(context.config, *email);
}

CommandOutcome verify_email(LauncherContext& context, const CommandArgs& args) {
    constexpr std::string_view kCommand = "verify_email_code";
    auto email = text_argument(args, "email", kCommand);
    if (!email) return std::unexpected(email.error());
    auto code = secret_argument(args, "code", kCommand);
    if (!code) return std::unexpected(code.error());
    return auth::verify_email_code(context.config, *email, *code);
}

CommandOutcome request_reset_code(LauncherContext& context, const CommandArgs& args) {
    auto email = text_argument(args, "email", "request_password_reset");
    if (!email) return std::unexpected(email.error());
    return auth::request_password_reset(context.config, *email);
}

CommandOutcome verify_reset_code(LauncherContext& context, const CommandArgs& args) {
    constexpr std::string_view kCommand = "verify_password_reset_code";
    auto email = text_argument(args, "email", kCommand);
    if (!email) return std::unexpected(email.error());
    auto code = secret_argument(args, "code", kCommand);
    if (!code) return std::unexpected(code.error());
    // The code check takes the recovery store, which complete_reset_with_code also takes.
    return auth::verify_password_reset_code(context.config, *context.stores.recovery, *email, *code);
}

CommandOutcome complete_reset_with_code(LauncherContext& context, const CommandArgs& args) {
    auto password = secret_argument(args, "newPassword", "complete_password_reset_with_code");
    if (!password) return std::unexpected(password.error());
    // The code way takes no email or code argument, only the new password and the recovery store.
    return auth::complete_password_reset_with_code(context.config, *context.stores.recovery, *password);
}

CommandOutcome complete_reset_with_link(LauncherContext& context, const CommandArgs& args) {
    constexpr std::string_view kCommand = "complete_password_reset";
    // The link is read as a secret because its query carries the reset token.
    auto link = secret_argument(args, "resetLink", kCommand);
    if (!link) return std::unexpected(link.error());
    auto password = secret_argument(args, "newPassword", kCommand);
    if (!password) return std::unexpected(password.error());
    // The trimmed copy is a secret too. A link that does not parse reaches the check as none and
    // is refused there as not a link.
    const SecretString trimmed(trim_unicode_whitespace(link->view()));
    return auth::complete_password_reset_from_link(context.config, auth::read_reset_link(trimmed.view()), *password);
}

// Runs a blocking account body on the blocking pool, so a slow service never holds a worker thread.
template <CommandOutcome (*Body)(LauncherContext&, const CommandArgs&)>
asio::awaitable<CommandOutcome> on_blocking_pool(LauncherContext& context, CommandArgs args) {
    // The lambda captures context and args by reference. Both stay alive because this coroutine
    // stays suspended at the co_await until the blocking run finishes.
    CommandOutcome outcome = co_await context.runtime().run_blocking([&] { return Body(context, args); });
    co_return outcome;
}

}  // namespace

void register_account_commands(CommandTable& table) {
    // Every entry leaves the synchronous body empty and gives only the task body.
    table.add({"authenticate", "auth.authenticate.failed", {}, on_blocking_pool<sign_in>});
    table.add({"logout", "auth.logout.failed", {}, on_blocking_pool<sign_out>});
    table.add({"register_account", "auth.register.failed", {}, on_blocking_pool<register_new_account>});
    table.add({"check_username_availability", "auth.username_availability.failed", {}, on_blocking_pool<check_username>});
    table.add({"request_email_verification", "auth.email_verification_request.failed", {},
               on_blocking_pool<request_email_code>});
    table.add({"verify_email_code", "auth.email_verification_code.failed", {}, on_blocking_pool<verify_email>});
    table.add({"request_password_reset", "auth.password_reset_request.failed", {}, on_blocking_pool<request_reset_code>});
    table.add({"verify_password_reset_code", "auth.password_reset_code.failed", {}, on_blocking_pool<verify_reset_code>});
    table.add({"complete_password_reset_with_code", "auth.password_reset_code_complete.failed", {},
               on_blocking_pool<complete_reset_with_code>});
    table.add({"complete_password_reset", "auth.password_reset_complete.failed", {},
               on_blocking_pool<complete_reset_with_link>});
}

}  // namespace torvane
