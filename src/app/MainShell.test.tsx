import { act, cleanup, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../testing/fakeBridge";
import { launcherRecord, playRecord } from "../commands/samples";
import { MainShell } from "./MainShell";

type Launcher = Parameters<typeof MainShell>[0]["launcher"];

function renderShell(launcher: Launcher = launcherRecord) {
  const callbacks = { onRefreshLauncher: vi.fn(async () => null), onInstallRootChanged: vi.fn(), onLogout: vi.fn(), onAuthenticationExpired: vi.fn() };
  render(<MainShell accountName="ada" launcher={launcher} {...callbacks} />);
  return callbacks;
}

describe("home view", () => {
  it("switches tabs, keeps the tab across views and selects patch notes", async () => {
    const bridge = installFakeBridge();
    bridge.always("get_play_state", playRecord);
    bridge.always("get_diagnostics", { channel: "stable", launcherVersion: "1.0.1", installationState: "installed", installedVersion: null, loggingState: "active", logFileCount: 0 });
    const user = userEvent.setup();
    renderShell();
    const tabs = screen.getByRole("tablist", { name: "Home content" });
    expect(within(tabs).getByRole("tab", { selected: true }).textContent).toBe("Overview");
    await user.click(screen.getByRole("tab", { name: "Events" }));
    expect(screen.getByText("Limited-time activities, rewards and schedules.")).toBeTruthy();
    expect(document.querySelectorAll(".info-card--featured")).toHaveLength(2);
    await user.click(screen.getByRole("tab", { name: "News" }));
    expect(screen.getByText("Building the World of Torvane")).toBeTruthy();

    await user.click(screen.getByRole("button", { name: "Support" }));
    await user.click(screen.getByRole("button", { name: "Home" }));
    expect(screen.getByRole("tab", { selected: true }).textContent).toBe("News");

    await user.click(screen.getByRole("tab", { name: "Overview" }));
    await user.click(screen.getByRole("button", { name: "VIEW PATCH NOTES" }));
    const versions = screen.getByRole("tablist", { name: "Patch versions" });
    expect(within(versions).getByRole("tab", { selected: true }).textContent).toBe("1.2.3 — Live");
    expect(screen.getByText("VERSION 1.2.3")).toBeTruthy();
    await user.click(within(versions).getByRole("tab", { name: "1.2.0 — Ascension" }));
    expect(screen.getByText("Season of Ascension")).toBeTruthy();
    expect(screen.getByText("• Launched Season of Ascension")).toBeTruthy();
  });

  it("takes play-state events while shown and stops listening when it closes", async () => {
    const bridge = installFakeBridge();
    bridge.always("get_play_state", playRecord);
    renderShell({ ...launcherRecord, state: "ready", primaryAction: "PLAY" });
    await vi.waitFor(() => expect(bridge.isListening("play-state")).toBe(true));
    act(() => bridge.emit("play-state", { ...playRecord, operationId: "p1", state: "running", processId: 7 }));
    expect(screen.getByRole("button", { name: "GAME RUNNING" })).toHaveProperty("disabled", true);
    // A payload that fails its schema is dropped.
    act(() => bridge.emit("play-state", { ...playRecord, operationId: "p1", state: "exited", processId: -1 }));
    expect(screen.getByRole("button", { name: "GAME RUNNING" })).toBeTruthy();
    cleanup();
    await vi.waitFor(() => expect(bridge.isListening("play-state")).toBe(false));
  });

  it("without a bridge subscribes to nothing and shows the account name", () => {
    renderShell(null);
    expect(screen.getByRole("button", { name: "CHECKING" })).toHaveProperty("disabled", true);
    expect(screen.getByText("ada")).toBeTruthy();
  });
});
