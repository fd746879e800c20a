import { describe, expect, it } from "vitest";
import type { LauncherStateSnapshot, PlaySnapshot } from "../commands/launcher";
import { gameFilesText, installedText, panelFollowUp, statusEyebrow, statusLine, summary } from "../home/homeStatus";
import { launcherRecord, playRecord } from "../commands/samples";
import { displayVersion } from "./displayVersion";
import { playFailure, playStatus, primaryActionLabel } from "./primaryAction";

const launcher = (state: LauncherStateSnapshot["state"], primaryAction: LauncherStateSnapshot["primaryAction"], downloadFiles = 0): LauncherStateSnapshot => ({
  ...launcherRecord,
  state,
  primaryAction,
  patchPlan: { ...launcherRecord.patchPlan, downloadFiles },
});
const play = (state: PlaySnapshot["state"], message = "m", exitCode: number | null = null): PlaySnapshot => ({
  ...playRecord,
  operationId: "p1",
  state,
  message,
  exitCode,
});

describe("the failure shown under the primary action", () => {
  it.each<[string, PlaySnapshot | null, string, string]>([
    ["nothing tried", null, "", ""],
    ["the start failed", null, "Launch ticket service is unavailable.", "Launch ticket service is unavailable."],
    ["the start's failure comes before an older failed record", play("failed", "older"), "Launch ticket service is unavailable.", "Launch ticket service is unavailable."],
    ["the game failed after the start", play("failed", "Torvane did not connect to the launcher."), "", "Torvane did not connect to the launcher."],
    ["a game that exited is no failed start", play("exited", "Torvane exited with code 3.", 3), "", ""],
    ["running", play("running"), "", ""],
  ])("%s", (_name, record, launchError, shown) => {
    expect(playFailure(record, launchError)).toBe(shown);
  });
});

describe("primary action label", () => {
  it.each<[string, LauncherStateSnapshot | null, PlaySnapshot | null, boolean, string]>([
    ["no launcher state", null, null, false, "CHECKING"],
    ["install", launcher("notInstalled", "INSTALL"), null, false, "INSTALL"],
    ["update", launcher("updateAvailable", "UPDATE"), null, false, "UPDATE"],
    ["repair", launcher("repairRequired", "REPAIR"), null, false, "REPAIR"],
    ["play", launcher("ready", "PLAY"), play("idle"), false, "PLAY"],
    ["a start call running", launcher("ready", "PLAY"), null, true, "LAUNCHING…"],
    ["verifying", launcher("ready", "PLAY"), play("verifying"), false, "LAUNCHING…"],
    ["launching without a launcher state", null, play("launching"), false, "LAUNCHING…"],
    ["running, even while a call runs", launcher("ready", "PLAY"), play("running"), true, "GAME RUNNING"],
    ["exited", launcher("ready", "PLAY"), play("exited"), false, "PLAY"],
    ["failed", launcher("ready", "PLAY"), play("failed"), false, "PLAY"],
  ])("%s", (_name, state, record, launching, label) => expect(primaryActionLabel(state, record, launching)).toBe(label));
});

describe("play status", () => {
  it.each<[PlaySnapshot | null, boolean, string, { busy: boolean; running: boolean; attention: boolean }]>([
    [null, false, "", { busy: false, running: false, attention: false }],
    [null, true, "", { busy: true, running: false, attention: false }],
    [play("verifying"), false, "", { busy: true, running: false, attention: false }],
    [play("running"), false, "", { busy: true, running: true, attention: false }],
    [play("exited", "m", 0), false, "", { busy: false, running: false, attention: false }],
    [play("exited", "m", 0), false, "refused", { busy: false, running: false, attention: true }],
    [play("exited", "m", 1), false, "", { busy: false, running: false, attention: true }],
    [play("exited", "m", -9), false, "", { busy: false, running: false, attention: true }],
    [play("exited"), false, "", { busy: false, running: false, attention: true }],
    [play("failed"), false, "", { busy: false, running: false, attention: true }],
    [play("idle"), false, "refused", { busy: false, running: false, attention: true }],
  ])("%j launching %s error %j", (record, launching, error, status) => expect(playStatus(record, launching, error)).toEqual(status));
});

describe("status panel", () => {
  const quiet = playStatus(null, false, "");
  it.each<[string, LauncherStateSnapshot | null, string, string, string, "diagnostics" | "downloads" | null]>([
    ["none", null, "CHECKING CONTENT", "Checking installation", "Checking…", "downloads"],
    ["ready with files listed", launcher("ready", "PLAY", 2), "READY TO PLAY", "Installation verified", "Verified", null],
    ["update with 2 files", launcher("updateAvailable", "UPDATE", 2), "UPDATE AVAILABLE", "Update ready", "2 pending", "downloads"],
    ["repair without files", launcher("repairRequired", "REPAIR"), "REPAIR REQUIRED", "File check required", "Check required", "downloads"],
    ["not installed", launcher("notInstalled", "INSTALL"), "NOT INSTALLED", "Installation required", "Not installed", "downloads"],
  ])("%s", (_name, state, eyebrow, heading, files, followUp) => {
    expect(statusEyebrow(state)).toBe(eyebrow);
    expect(summary(state, quiet).heading).toBe(heading);
    expect(gameFilesText(state)).toBe(files);
    expect(panelFollowUp(state, quiet)).toBe(followUp);
  });

  it.each<[string, PlaySnapshot | null, boolean, string, string, string]>([
    ["attention wins over running", play("exited", "Game exited."), false, "", "Launcher needs attention", "error"],
    ["a normal exit leaves the installation's summary", play("exited", "Torvane closed normally.", 0), false, "", "Installation verified", "success"],
    ["an exit with another code", play("exited", "Torvane exited with code 3.", 3), false, "", "Launcher needs attention", "error"],
    ["a failed play", play("failed", "The game could not be started."), false, "", "Launcher needs attention", "error"],
    ["running", play("running"), false, "", "Torvane is running", "success"],
    ["a start call", null, true, "", "Starting Torvane", "success"],
    ["a failed start", null, false, "No ticket.", "Launcher needs attention", "error"],
  ])("%s", (_name, record, launching, error, heading, tone) => {
    const status = playStatus(record, launching, error);
    const box = summary(launcher("ready", "PLAY"), status);
    expect([box.heading, box.tone]).toEqual([heading, tone]);
    expect(panelFollowUp(launcher("ready", "PLAY"), status)).toBe(tone === "error" ? "diagnostics" : null);
  });

  it("the muted line prefers a finished play's message, then the launch error, then the service", () => {
    const state = launcher("ready", "PLAY");
    expect(statusLine(state, play("exited", "Game exited with code 0."), "old")).toBe("Game exited with code 0.");
    expect(statusLine(state, play("running"), "No ticket.")).toBe("No ticket.");
    expect(statusLine(state, null, "")).toBe(launcherRecord.serviceStatus);
    expect(statusLine(null, null, "")).toBe("Checking patch service");
  });

  it("versions lose one -preview ending in any case", () => {
    expect(displayVersion("1.2.3-PREVIEW")).toBe("1.2.3");
    expect(displayVersion("1.2.3-preview-preview")).toBe("1.2.3-preview");
    expect(displayVersion("preview")).toBe("preview");
    expect(installedText({ ...launcherRecord, installedVersion: "1.2.2-Preview" })).toBe("1.2.2");
    expect(installedText({ ...launcherRecord, installedVersion: null })).toBe("None");
  });
});
