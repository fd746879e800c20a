import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "../testing/fakeBridge";
import { sessionReply, settingsRecord } from "../commands/samples";
import { LauncherApp } from "./LauncherApp";

const startRecord = { channel: "preview", state: "loginRequired" };

function clearRoot() {
  const root = document.documentElement;
  root.removeAttribute("data-reduced-motion");
  root.removeAttribute("data-high-contrast");
  root.style.fontSize = "";
}
afterEach(clearRoot);

async function signIn(bridge: FakeBridge, username = "ada") {
  const user = userEvent.setup();
  bridge.reply("authenticate", sessionReply(username));
  await user.type(await screen.findByLabelText("Username"), username);
  await user.type(screen.getByLabelText("Password"), "secret-pass");
  await user.click(screen.getByRole("button", { name: "SIGN IN" }));
  await screen.findByText(username);
  return user;
}

describe("start-up", () => {
  it("shows only the empty start region until bootstrap answers, whichever call answers first", async () => {
    const bridge = installFakeBridge();
    const start = bridge.hold("bootstrap");
    const settings = bridge.hold("get_settings");
    render(<LauncherApp />);
    const placeholder = screen.getByRole("main", { name: "Starting Torvane" });
    expect(placeholder.childNodes).toHaveLength(0);
    expect(screen.queryByRole("group", { name: "Window controls" })).toBeNull();
    expect(document.querySelector("[data-torvane-drag-region]")).toBeNull();
    expect(bridge.calls.map((call) => call.command).sort()).toEqual(["bootstrap", "get_settings"]);

    await act(async () => settings.resolve({ ...settingsRecord, highContrast: true, textScale: 125 }));
    expect(screen.getByRole("main", { name: "Starting Torvane" })).toBeTruthy();
    expect(document.documentElement.getAttribute("data-high-contrast")).toBe("true");
    expect(document.documentElement.getAttribute("data-reduced-motion")).toBe("false");
    expect(document.documentElement.style.fontSize).toBe("125%");

    await act(async () => start.resolve(startRecord));
    expect(screen.getByRole("heading", { name: "Sign in to continue" })).toBeTruthy();
    expect(screen.getByRole("group", { name: "Window controls" })).toBeTruthy();
    expect(document.querySelectorAll("[data-torvane-drag-region]")).toHaveLength(1);
  });

  it("a failed get_settings leaves the root without setting attributes", async () => {
    const bridge = installFakeBridge();
    bridge.reply("bootstrap", startRecord);
    bridge.fail("get_settings", { kind: "io", message: "broken" });
    render(<LauncherApp />);
    await screen.findByRole("heading", { name: "Sign in to continue" });
    expect(document.documentElement.hasAttribute("data-high-contrast")).toBe(false);
    expect(document.documentElement.style.fontSize).toBe("");
  });

  it("in the browser preview signs in without a bridge", async () => {
    const user = userEvent.setup();
    render(<LauncherApp />);
    await user.type(await screen.findByLabelText("Username"), "viewer");
    await user.type(screen.getByLabelText("Password"), "whatever");
    await user.click(screen.getByRole("button", { name: "SIGN IN" }));
    expect(await screen.findByText("viewer")).toBeTruthy();
  });
});

describe("signed in and out", () => {
  it("signs in with the reply's name and signs out even when logout fails", async () => {
    const bridge = installFakeBridge();
    bridge.always("bootstrap", startRecord);
    bridge.always("get_settings", settingsRecord);
    render(<LauncherApp />);
    const user = await signIn(bridge, "ada");
    expect(screen.queryByRole("heading", { name: "Sign in to continue" })).toBeNull();
    expect(document.querySelector(".drag-strip--shell")).not.toBeNull();

    const pending = bridge.hold("logout");
    await user.click(screen.getByRole("button", { name: "Account" }));
    await user.click(screen.getByRole("button", { name: "SIGN OUT" }));
    // The shell stays while the call runs.
    expect(screen.getByRole("heading", { name: "Account" })).toBeTruthy();
    await act(async () => pending.reject({ kind: "io", message: "Sign-out failed." }));
    expect(screen.getByRole("heading", { name: "Sign in to continue" })).toBeTruthy();
    expect(screen.getByLabelText("Username")).toHaveProperty("value", "");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.queryByText("Ready to sign in")).toBeNull();
  });
});

describe("window controls", () => {
  it("send the current window's commands", async () => {
    const bridge = installFakeBridge();
    bridge.always("bootstrap", startRecord);
    bridge.always("get_settings", settingsRecord);
    bridge.fail("plugin:window|minimize", "refused");
    const user = userEvent.setup();
    render(<LauncherApp />);
    const controls = await screen.findByRole("group", { name: "Window controls" });
    expect([...controls.querySelectorAll("button")].map((button) => button.getAttribute("aria-label"))).toEqual([
      "Minimize",
      "Toggle maximize",
      "Close",
    ]);
    for (const name of ["Minimize", "Toggle maximize", "Close"]) await user.click(screen.getByRole("button", { name }));
    await waitFor(() =>
      expect(bridge.calls.map((call) => call.command).filter((command) => command.startsWith("plugin:window"))).toEqual([
        "plugin:window|minimize",
        "plugin:window|toggle_maximize",
        "plugin:window|close",
      ]),
    );
  });
});
