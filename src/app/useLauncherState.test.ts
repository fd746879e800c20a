import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { launcherRecord } from "../commands/samples";
import { installFakeBridge } from "../testing/fakeBridge";
import { useLauncherState } from "./useLauncherState";

// Lets the clock run on and every settled command reach the hook.
const pass = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

function renderState(channel: string, signedIn = true) {
  return renderHook((props: { signedIn: boolean }) => useLauncherState(props.signedIn, channel), { initialProps: { signedIn } });
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("the launcher's state while signed in", () => {
  it("is asked for once at sign-in on the preview channel, and not while signed out", async () => {
    const bridge = installFakeBridge();
    bridge.always("refresh_launcher_state", launcherRecord);
    const { result, rerender } = renderState("preview", false);
    await pass(3000);
    expect(bridge.callsOf("refresh_launcher_state")).toHaveLength(0);
    rerender({ signedIn: true });
    await pass(3000);
    expect(bridge.callsOf("refresh_launcher_state")).toHaveLength(1);
    expect(result.current.launcher).toEqual(launcherRecord);
  });

  it("follows the development channel every second until sign-out", async () => {
    const bridge = installFakeBridge();
    bridge.always("refresh_launcher_state", launcherRecord);
    const { rerender } = renderState("development");
    await pass(3000);
    expect(bridge.callsOf("refresh_launcher_state")).toHaveLength(4);
    rerender({ signedIn: false });
    await pass(3000);
    expect(bridge.callsOf("refresh_launcher_state")).toHaveLength(4);
  });

  it("drops a reply asked for by a sign-in that has ended, and forgets the state on request", async () => {
    const bridge = installFakeBridge();
    bridge.reply("refresh_launcher_state", launcherRecord);
    const { result, rerender } = renderState("preview");
    await pass(0);
    expect(result.current.launcher).toEqual(launcherRecord);

    const late = bridge.hold("refresh_launcher_state");
    act(() => void result.current.refresh());
    rerender({ signedIn: false });
    act(() => result.current.forget());
    await act(async () => late.resolve({ ...launcherRecord, state: "ready", primaryAction: "PLAY" }));
    expect(result.current.launcher).toBeNull();
  });

  it("drops the state at a change of install location, asks once more and drops a reply asked before", async () => {
    const bridge = installFakeBridge();
    bridge.reply("refresh_launcher_state", launcherRecord);
    const { result } = renderState("preview");
    await pass(0);
    const before = bridge.hold("refresh_launcher_state");
    act(() => void result.current.refresh());
    const after = bridge.hold("refresh_launcher_state");
    act(() => result.current.relocate());
    expect(result.current.launcher).toBeNull();
    expect(bridge.callsOf("refresh_launcher_state")).toHaveLength(3);
    const moved = { ...launcherRecord, state: "notInstalled" as const, primaryAction: "INSTALL" as const, installedVersion: null };
    await act(async () => before.resolve(launcherRecord));
    expect(result.current.launcher).toBeNull();
    await act(async () => after.resolve(moved));
    expect(result.current.launcher).toEqual(moved);
  });
});
