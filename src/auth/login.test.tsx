import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { LauncherApp } from "../app/LauncherApp";
import { installFakeBridge } from "../testing/fakeBridge";
import { sessionReply, settingsRecord } from "../commands/samples";

async function startApp() {
  const bridge = installFakeBridge();
  bridge.always("bootstrap", { channel: "preview", state: "loginRequired" });
  bridge.always("get_settings", settingsRecord);
  render(<LauncherApp />);
  await screen.findByRole("heading", { name: "Sign in to continue" });
  return { bridge, user: userEvent.setup() };
}

async function submitLogin(user: ReturnType<typeof userEvent.setup>, username: string, password: string) {
  await user.type(screen.getByLabelText("Username"), username);
  await user.type(screen.getByLabelText("Password"), password);
  await user.click(screen.getByRole("button", { name: "SIGN IN" }));
}

describe("sign-in", () => {
  it("sends the fields as typed and reads busy meanwhile", async () => {
    const { bridge, user } = await startApp();
    const pending = bridge.hold("authenticate");
    await submitLogin(user, " ada ", " pass word ");
    expect(bridge.callsOf("authenticate")).toEqual([{ username: " ada ", password: " pass word " }]);
    const busy = screen.getByRole("button", { name: "SIGNING IN…" });
    expect(busy).toHaveProperty("disabled", true);
    expect(busy.getAttribute("aria-busy")).toBe("true");
    pending.resolve(sessionReply("Ada"));
    expect(await screen.findByText("Ada")).toBeTruthy();
  });

  it.each([
    ["invalidCredentials", "Sign in failed", false],
    ["rateLimited", "Sign in failed", false],
    ["emailVerificationRequired", "Email verification required", true],
  ])("a %s failure shows its title, its message, and the verify button only when verification is due", async (kind, title, verify) => {
    const { bridge, user } = await startApp();
    bridge.fail("authenticate", { kind, message: `The service said <b>${kind}</b>.`, retryAfterSeconds: 5 });
    await submitLogin(user, "ada", "secret-pass");
    const alert = await screen.findByRole("alert");
    expect(within(alert).getByText(title)).toBeTruthy();
    // Service text is shown as text, never parsed as markup.
    expect(within(alert).getByText(`The service said <b>${kind}</b>.`)).toBeTruthy();
    expect(alert.querySelector("b")).toBeNull();
    expect(screen.queryByRole("button", { name: "VERIFY EMAIL" }) !== null).toBe(verify);
    expect(screen.getByRole("button", { name: "SIGN IN" })).toHaveProperty("disabled", false);
    if (verify) {
      await user.click(screen.getByRole("button", { name: "VERIFY EMAIL" }));
      expect(screen.getByRole("heading", { name: "Verify your email" })).toBeTruthy();
      expect(screen.getByLabelText("Email address")).toHaveProperty("value", "");
    }
  });

  it("a new error keeps the login message", async () => {
    const { bridge, user } = await startApp();
    await user.click(screen.getByRole("button", { name: "Forgot password?" }));
    await user.click(screen.getByRole("button", { name: "I have a reset link" }));
    bridge.reply("complete_password_reset", { success: true, code: "ok", message: "" });
    await user.type(screen.getByLabelText("Reset link"), "https://accounts.example/reset?token=t");
    await user.type(screen.getByLabelText("New password"), "correct horse battery");
    await user.type(screen.getByLabelText("Confirm new password"), "correct horse battery");
    await user.click(screen.getByRole("button", { name: "RESET PASSWORD" }));
    expect(bridge.callsOf("complete_password_reset")).toEqual([
      { resetLink: "https://accounts.example/reset?token=t", newPassword: "correct horse battery" },
    ]);
    const notice = await screen.findByRole("status");
    expect(within(notice).getByText("Ready to sign in")).toBeTruthy();
    expect(within(notice).getByText("Password updated. Sign in with your new password.")).toBeTruthy();

    bridge.fail("authenticate", { kind: "invalidCredentials", message: "Wrong username or password." });
    await submitLogin(user, "ada", "secret-pass");
    await screen.findByRole("alert");
    expect(screen.getByText("Password updated. Sign in with your new password.")).toBeTruthy();
  });

  it("a sign-in that answers after the screen was left still signs in", async () => {
    const { bridge, user } = await startApp();
    const pending = bridge.hold("authenticate");
    await submitLogin(user, "ada", "secret-pass");
    await user.click(screen.getByRole("button", { name: "Create account" }));
    expect(screen.getByRole("heading", { name: "Create your account" })).toBeTruthy();
    pending.resolve(sessionReply("ada"));
    expect(await screen.findByText("ada")).toBeTruthy();
  });

  it("links lead to create account and recovery with an empty message", async () => {
    const { user } = await startApp();
    await user.click(screen.getByRole("button", { name: "Create account" }));
    expect(screen.getByRole("heading", { name: "Create your account" })).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Back to sign in" }));
    await user.click(screen.getByRole("button", { name: "Forgot password?" }));
    expect(screen.getByRole("heading", { name: "Recover your account" })).toBeTruthy();
    expect(screen.queryByRole("status")).toBeNull();
  });
});
