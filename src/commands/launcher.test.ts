import { describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../testing/fakeBridge";
import { downloadRecord, playRecord, sessionReply, settingsRecord } from "./samples";
import * as launcher from "./launcher";
import { LauncherCommandError } from "./launcher";

const ACCOUNT_FALLBACK = "The account service returned an unexpected response.";
const codeReply = { success: true, code: "ok", message: "Done." };
const requestReply = { success: true, message: "Sent." };

async function failureOf(promise: Promise<unknown>): Promise<unknown> {
  try {
    await promise;
  } catch (failure) {
    return failure;
  }
  throw new Error("the call succeeded");
}

describe("wrappers send their command with camelCase arguments", () => {
  const cases: [string, () => Promise<unknown>, string, Record<string, unknown>, unknown][] = [
    ["bootstrap", launcher.bootstrap, "bootstrap", {}, { channel: "preview", state: "loginRequired" }],
    ["authenticate", () => launcher.authenticate(" ada ", "pw"), "authenticate", { username: " ada ", password: "pw" }, sessionReply("ada")],
    ["register", () => launcher.registerAccount("ada", "a@b.c", "pw"), "register_account", { username: "ada", email: "a@b.c", password: "pw" }, requestReply],
    ["username check", () => launcher.checkUsernameAvailability("ada"), "check_username_availability", { username: "ada" }, { valid: true, available: true, message: "" }],
    ["verify email", () => launcher.verifyEmailCode("a@b.c", "123456"), "verify_email_code", { email: "a@b.c", code: "123456" }, codeReply],
    ["reset with code", () => launcher.completePasswordResetWithCode("pw"), "complete_password_reset_with_code", { newPassword: "pw" }, codeReply],
    ["reset with link", () => launcher.completePasswordReset("https://x/r", "pw"), "complete_password_reset", { resetLink: "https://x/r", newPassword: "pw" }, codeReply],
    ["update settings", () => launcher.updateSettings(settingsRecord), "update_settings", { settings: settingsRecord }, settingsRecord],
    ["start game", launcher.startGame, "start_game", {}, playRecord],
  ];
  it.each(cases)("%s", async (_name, run, command, args, reply) => {
    const bridge = installFakeBridge();
    bridge.reply(command, reply);
    await expect(run()).resolves.toEqual(reply);
    expect(bridge.calls).toEqual([{ command, args }]);
  });
});

describe("replies are checked", () => {
  it("drops keys the schema does not list", async () => {
    const bridge = installFakeBridge();
    bridge.reply("get_play_state", { ...playRecord, secret: "x" });
    expect(await launcher.getPlayState()).toEqual(playRecord);
  });

  it("accepts a null eta and refuses a counter beyond the safe integers", async () => {
    const bridge = installFakeBridge();
    bridge.reply("get_download_state", downloadRecord);
    bridge.reply("get_download_state", { ...downloadRecord, totalBytes: 2 ** 53 });
    expect(await launcher.getDownloadState()).toEqual(downloadRecord);
    expect(await failureOf(launcher.getDownloadState())).toEqual(new Error("Download operation failed."));
  });

  it.each([
    ["processId -1", { ...playRecord, processId: -1 }],
    ["exitCode 2.5", { ...playRecord, exitCode: 2.5 }],
  ])("a play record with %s becomes the typed fallback", async (_name, reply) => {
    const bridge = installFakeBridge();
    bridge.reply("start_game", reply);
    const failure = await failureOf(launcher.startGame());
    expect(failure).toBeInstanceOf(LauncherCommandError);
    expect(failure).toMatchObject({ kind: "invalidResponse", message: "Torvane could not start.", retryAfterSeconds: undefined });
  });

  it.each([
    ["register_account", () => launcher.registerAccount("ada", "a@b.c", "pw")],
    ["request_password_reset", () => launcher.requestPasswordReset("a@b.c")],
    ["verify_password_reset_code", () => launcher.verifyPasswordResetCode("a@b.c", "123456")],
    ["complete_password_reset", () => launcher.completePasswordReset("l", "pw")],
  ])("%s answering success false becomes the account fallback", async (command, run) => {
    const bridge = installFakeBridge();
    bridge.reply(command, { success: false, code: "x", message: "no" });
    expect(await failureOf(run())).toMatchObject({ kind: "invalidResponse", message: ACCOUNT_FALLBACK });
  });

  it("the launcher's sign-out reply passes; a null name fails unguarded with the checker's error", async () => {
    const bridge = installFakeBridge();
    const signedOut = { authenticated: false, accountId: "", username: "", message: "Signed out." };
    bridge.reply("logout", signedOut);
    bridge.reply("logout", { ...signedOut, username: null });
    expect(await launcher.logout()).toEqual(signedOut);
    const failure = await failureOf(launcher.logout());
    expect(failure).not.toBeInstanceOf(LauncherCommandError);
    expect((failure as Error).name).toBe("ZodError");
  });
});

describe("failure forms", () => {
  it("typed: carries the launcher's kind, message and retry time", async () => {
    const bridge = installFakeBridge();
    bridge.fail("authenticate", { kind: "invalidCredentials", message: "Wrong username or password." });
    bridge.fail("authenticate", { kind: "rateLimited", message: "Slow down.", retryAfterSeconds: 42 });
    const first = await failureOf(launcher.authenticate("ada", "pw"));
    expect(first).toBeInstanceOf(LauncherCommandError);
    expect(first).toMatchObject({ name: "LauncherCommandError", kind: "invalidCredentials", message: "Wrong username or password." });
    expect(await failureOf(launcher.authenticate("ada", "pw"))).toMatchObject({ kind: "rateLimited", retryAfterSeconds: 42 });
  });

  it.each([0, -5, 1.5, null])("account: a retry time of %s fails the error check", async (retryAfterSeconds) => {
    const bridge = installFakeBridge();
    bridge.fail("request_email_verification", { kind: "rateLimited", message: "Too many.", retryAfterSeconds });
    const failure = await failureOf(launcher.requestEmailVerification("a@b.c"));
    expect(failure).toMatchObject({ kind: "invalidResponse", message: ACCOUNT_FALLBACK, retryAfterSeconds: undefined });
  });

  it("typed: the shell's plain-text refusal takes the fixed sentence", async () => {
    installFakeBridge();
    expect(await failureOf(launcher.authenticate("ada", "pw"))).toBeInstanceOf(LauncherCommandError);
    const bridge = installFakeBridge();
    bridge.fail("authenticate", "Command authenticate not allowed");
    expect(await failureOf(launcher.authenticate("ada", "pw"))).toMatchObject({ kind: "invalidResponse", message: "Sign in failed." });
  });

  it("plain: the record's message or the fixed sentence, without kind", async () => {
    const bridge = installFakeBridge();
    bridge.fail("refresh_launcher_state", { kind: "releaseTrust", message: "latest manifest signature is invalid." });
    bridge.fail("refresh_launcher_state", "broken bridge");
    const first = await failureOf(launcher.refreshLauncherState());
    expect(first).not.toBeInstanceOf(LauncherCommandError);
    expect(first).toEqual(new Error("latest manifest signature is invalid."));
    expect(await failureOf(launcher.refreshLauncherState())).toEqual(new Error("Patch status is unavailable."));
  });

  it.each([
    ["an error", new Error("Download operation failed."), "Download operation failed."],
    ["a typed error", new LauncherCommandError("rateLimited", "Slow down.", 5), "Slow down."],
    ["the shell's plain text", "Command start_game not allowed", "Command start_game not allowed"],
  ])("a caught failure shows as its sentence: %s", (_name, failure, text) => {
    expect(launcher.failureText(failure)).toBe(text);
  });

  it("unguarded: the error record arrives bare", async () => {
    const bridge = installFakeBridge();
    const record = { kind: "io", message: "Settings could not be read." };
    bridge.fail("get_settings", record);
    expect(await failureOf(launcher.getSettings())).toBe(record);
  });
});

describe("update_settings checks the record before sending", () => {
  it.each([
    ["textScale 120", { ...settingsRecord, textScale: 120 }],
    ["empty installRoot", { ...settingsRecord, installRoot: "" }],
  ])("%s fails with the checker's error and sends nothing, with and without the bridge", async (_name, record) => {
    const bridge = installFakeBridge();
    const withBridge = await failureOf(launcher.updateSettings(record as never));
    expect((withBridge as Error).name).toBe("ZodError");
    expect(bridge.calls).toEqual([]);
    delete window.__TORVANE_BRIDGE__;
    expect((await failureOf(launcher.updateSettings(record as never)) as Error).name).toBe("ZodError");
  });
});

describe("without the bridge the wrappers answer with samples", () => {
  it("signs in any name with any password and starts on the development channel", async () => {
    expect(await launcher.bootstrap()).toEqual({ channel: "development", state: "loginRequired" });
    expect(await launcher.authenticate(" any one ", "")).toEqual({
      authenticated: true,
      accountId: "preview",
      username: " any one ",
      message: "Browser preview authenticated.",
    });
    expect(await launcher.logout()).toEqual({ authenticated: false, accountId: "", username: "", message: "Signed out." });
  });

  it.each([
    () => launcher.registerAccount("ada", "a@b.c", "pw"),
    () => launcher.checkUsernameAvailability("ada"),
    () => launcher.requestEmailVerification("a@b.c"),
    () => launcher.verifyEmailCode("a@b.c", "123456"),
    () => launcher.requestPasswordReset("a@b.c"),
    () => launcher.verifyPasswordResetCode("a@b.c", "123456"),
    () => launcher.completePasswordResetWithCode("pw"),
    () => launcher.completePasswordReset("l", "pw"),
  ])("account command %# fails with kind configuration", async (run) => {
    const failure = await failureOf(run());
    expect(failure).toBeInstanceOf(LauncherCommandError);
    expect(failure).toMatchObject({ kind: "configuration", message: "This account action requires the installed Torvane launcher." });
  });

  it("gives the fixed records of the other commands", async () => {
    expect(await launcher.getSettings()).toMatchObject({ installRoot: "C:\\Games\\Torvane", launchBehavior: "minimize", textScale: 100 });
    expect(await launcher.refreshLauncherState()).toMatchObject({ primaryAction: "INSTALL", patchPlan: { downloadFiles: 3, downloadBytes: 18_300_000_000 } });
    expect(await launcher.cancelDownload()).toMatchObject({ state: "idle", etaSeconds: null, message: "No download is active." });
    expect(await launcher.applyUpdate()).toMatchObject({ state: "idle", message: "No installation is active." });
    expect(await launcher.startGame()).toMatchObject({ state: "idle", processId: null, message: "Game is not running." });
    expect(await launcher.openLogFolder()).toMatchObject({ channel: "preview", launcherVersion: "0.1.0", logFileCount: 1 });
    expect(await launcher.updateSettings(settingsRecord)).toEqual(settingsRecord);
  });

  it("the window controls and subscriptions do nothing", async () => {
    launcher.minimizeWindow();
    launcher.closeWindow();
    const handler = vi.fn();
    const stop = await launcher.subscribe("play-state", handler);
    stop();
    expect(handler).not.toHaveBeenCalled();
  });
});

describe("state events", () => {
  it("delivers checked payloads, drops failing ones and unsubscribes", async () => {
    const bridge = installFakeBridge();
    const handler = vi.fn();
    const stop = await launcher.subscribe("download-state", handler);
    expect(bridge.callsOf("plugin:event|listen")).toEqual([{ event: "download-state", target: { kind: "Any" }, handler: expect.any(Number) }]);
    bridge.emit("download-state", { ...downloadRecord, extra: 1 });
    bridge.emit("download-state", { ...downloadRecord, state: "unknown" });
    expect(handler.mock.calls).toEqual([[downloadRecord]]);
    stop();
    expect(bridge.isListening("download-state")).toBe(false);
    expect(bridge.callsOf("plugin:event|unlisten")).toEqual([{ event: "download-state", eventId: expect.any(Number) }]);
  });

  it("window control failures are swallowed", async () => {
    const bridge = installFakeBridge();
    bridge.fail("plugin:window|toggle_maximize", "not allowed");
    launcher.toggleMaximizeWindow();
    await Promise.resolve();
    expect(bridge.callsOf("plugin:window|toggle_maximize")).toEqual([{}]);
  });
});
