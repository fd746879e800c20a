import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { LauncherApp } from "../app/LauncherApp";
import { installFakeBridge } from "../testing/fakeBridge";
import { settingsRecord } from "../commands/samples";

async function startApp() {
  const bridge = installFakeBridge();
  bridge.always("bootstrap", { channel: "stable", state: "loginRequired" });
  bridge.always("get_settings", settingsRecord);
  render(<LauncherApp />);
  await screen.findByRole("heading", { name: "Sign in to continue" });
  return { bridge, user: userEvent.setup() };
}

describe("recovery by code", () => {
  it("forgot -> code -> new password -> sign-in with the service's message", async () => {
    const { bridge, user } = await startApp();
    await user.click(screen.getByRole("button", { name: "Forgot password?" }));
    bridge.reply("request_password_reset", { success: true, message: "Sent." });
    await user.type(screen.getByLabelText("Email address"), "ada@example.com");
    await user.click(screen.getByRole("button", { name: "SEND RESET LINK" }));

    expect(await screen.findByRole("heading", { name: "Check your email" })).toBeTruthy();
    expect(screen.getByLabelText("Email address")).toHaveProperty("value", "ada@example.com");
    expect(screen.getByLabelText("Email address")).toHaveProperty("disabled", true);
    bridge.reply("verify_password_reset_code", { success: true, code: "verified", message: "" });
    await user.type(screen.getByLabelText("6-digit code"), "123456");
    await user.click(screen.getByRole("button", { name: "VERIFY CODE" }));

    expect(await screen.findByRole("heading", { name: "Reset your password" })).toBeTruthy();
    await user.type(screen.getByLabelText("New password"), "correct horse battery");
    await user.type(screen.getByLabelText("Confirm new password"), "correct horse batter");
    await user.click(screen.getByRole("button", { name: "RESET PASSWORD" }));
    expect(screen.getByRole("alert").textContent).toBe("Password not updatedPasswords do not match.");
    expect(bridge.callsOf("complete_password_reset_with_code")).toEqual([]);

    await user.type(screen.getByLabelText("Confirm new password"), "y");
    bridge.fail("complete_password_reset_with_code", { kind: "rateLimited", message: "Try later.", retryAfterSeconds: 30 });
    bridge.reply("complete_password_reset_with_code", { success: true, code: "reset", message: "Password changed." });
    await user.click(screen.getByRole("button", { name: "RESET PASSWORD" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Password not updatedTry later.");
    // No cool-down here: the button stays as it was.
    expect(screen.getByRole("button", { name: "RESET PASSWORD" })).toHaveProperty("disabled", false);
    await user.click(screen.getByRole("button", { name: "RESET PASSWORD" }));

    const notice = await screen.findByRole("status");
    expect(within(notice).getByText("Ready to sign in")).toBeTruthy();
    expect(within(notice).getByText("Password changed.")).toBeTruthy();
    expect(bridge.callsOf("complete_password_reset_with_code")).toEqual([
      { newPassword: "correct horse battery" },
      { newPassword: "correct horse battery" },
    ]);
  });

  it("a different e-mail returns to an empty forgot screen without a cool-down", async () => {
    const { bridge, user } = await startApp();
    await user.click(screen.getByRole("button", { name: "Forgot password?" }));
    bridge.reply("request_password_reset", { success: true, message: "" });
    await user.type(screen.getByLabelText("Email address"), "ada@example.com");
    await user.click(screen.getByRole("button", { name: "SEND RESET LINK" }));
    await user.click(await screen.findByRole("button", { name: "Use a different email" }));
    expect(screen.getByRole("heading", { name: "Recover your account" })).toBeTruthy();
    expect(screen.getByLabelText("Email address")).toHaveProperty("value", "");
    expect(screen.getByRole("button", { name: "SEND RESET LINK" })).toHaveProperty("disabled", false);
  });
});

describe("verification after registration", () => {
  it("create -> verify e-mail -> sign-in with the verification message", async () => {
    const { bridge, user } = await startApp();
    bridge.always("check_username_availability", { valid: true, available: true, message: "Username is available." });
    await user.click(screen.getByRole("button", { name: "Create account" }));
    bridge.reply("register_account", { success: true, message: "Not shown." });
    await user.type(screen.getByLabelText("Username"), "ada");
    await user.type(screen.getByLabelText("Email address"), "ada@example.com");
    await user.type(screen.getByLabelText("Password"), "correct horse battery");
    await user.type(screen.getByLabelText("Confirm password"), "correct horse battery");
    await user.click(screen.getByRole("button", { name: "CREATE ACCOUNT" }));

    expect(await screen.findByRole("heading", { name: "Check your email" })).toBeTruthy();
    expect(screen.queryByText("Not shown.")).toBeNull();
    expect(screen.getByLabelText("Email address")).toHaveProperty("value", "ada@example.com");
    bridge.reply("verify_email_code", { success: true, code: "verified", message: "Email confirmed." });
    await user.type(screen.getByLabelText("6-digit code"), "000111");
    await user.click(screen.getByRole("button", { name: "VERIFY EMAIL" }));
    expect(await screen.findByText("Email confirmed.")).toBeTruthy();
    expect(screen.getByRole("heading", { name: "Sign in to continue" })).toBeTruthy();
  });
});
