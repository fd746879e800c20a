import { describe, expect, it } from "vitest";
import type { DownloadSnapshot, InstallSnapshot, PlaySnapshot } from "../commands/launcher";
import { downloadRecord, installRecord, playRecord } from "../commands/samples";
import { newerDownload, newerInstall, newerPlay } from "./operationRecords";

const download = (state: DownloadSnapshot["state"], extra: Partial<DownloadSnapshot> = {}): DownloadSnapshot => ({ ...downloadRecord, state, ...extra });
const install = (state: InstallSnapshot["state"], extra: Partial<InstallSnapshot> = {}): InstallSnapshot => ({ ...installRecord, state, ...extra });
const play = (state: PlaySnapshot["state"], operationId = "p1"): PlaySnapshot => ({ ...playRecord, operationId, state });

describe("a late record of the same operation does not replace a newer one", () => {
  it.each<[string, DownloadSnapshot | null, DownloadSnapshot, "current" | "incoming"]>([
    ["the first record", null, download("downloading"), "incoming"],
    ["start reply after a fast failure", download("failed"), download("downloading"), "current"],
    ["start reply after completion", download("completed", { downloadedBytes: 300 }), download("downloading", { downloadedBytes: 0 }), "current"],
    ["progress before a pause, after it", download("paused"), download("downloading", { downloadedBytes: 200 }), "current"],
    ["older progress", download("downloading", { downloadedBytes: 200 }), download("downloading", { downloadedBytes: 100 }), "current"],
    ["newer progress", download("downloading", { downloadedBytes: 100 }), download("downloading", { downloadedBytes: 200 }), "incoming"],
    ["a pause after completion", download("completed"), download("paused"), "incoming"],
    ["a file finishing after the pause", download("paused"), download("paused", { currentFile: 2, message: "Verified 2 of 3 files." }), "incoming"],
    ["planning with the previous operation's id", download("failed"), download("planning"), "incoming"],
    ["a new operation", download("completed"), download("downloading", { operationId: "op-2" }), "incoming"],
  ])("download: %s", (_name, current, incoming, kept) => {
    expect(newerDownload(current, incoming)).toBe(kept === "current" ? current : incoming);
  });

  it.each<[string, InstallSnapshot, InstallSnapshot, InstallSnapshot]>([
    ["apply reply after a fast failure", install("failed"), install("building"), install("failed")],
    ["apply reply after completion", install("completed"), install("building"), install("completed")],
    ["verifying restarts the count", install("building", { completedFiles: 3 }), install("verifying", { completedFiles: 0 }), install("verifying", { completedFiles: 0 })],
    ["older count", install("building", { completedFiles: 2 }), install("building", { completedFiles: 1 }), install("building", { completedFiles: 2 })],
    ["a new operation", install("completed"), install("building", { operationId: "in-2" }), install("building", { operationId: "in-2" })],
  ])("install: %s", (_name, current, incoming, kept) => expect(newerInstall(current, incoming)).toEqual(kept));

  it.each<[string, PlaySnapshot | null, PlaySnapshot, PlaySnapshot]>([
    ["start reply after the game already exited", play("exited"), play("running"), play("exited")],
    ["start reply after a failure", play("failed"), play("launching"), play("failed")],
    ["idle ending of an operation", play("running"), play("idle"), play("idle")],
    ["the idle start record before an operation", play("idle", ""), play("verifying"), play("verifying")],
    ["a new play after an exit", play("exited"), play("verifying", "p2"), play("verifying", "p2")],
  ])("play: %s", (_name, current, incoming, kept) => expect(newerPlay(current, incoming)).toEqual(kept));
});
