import { describe, expect, it } from "vitest";
import type { LauncherStateSnapshot } from "../commands/launcher";
import { downloadRecord, idleDownload, idleInstall, installRecord, launcherRecord } from "../commands/samples";
import { completedPair, meetPair, shownDownloadRecord, shownInstallRecord, takeLauncher, takeReply, type FinishedPair } from "./finishedPair";

const done = { ...downloadRecord, operationId: "d1", state: "completed" as const, currentFile: 3, downloadedBytes: 300, totalBytes: 300 };
const installed = { ...installRecord, operationId: "i1", state: "completed" as const, completedFiles: 3 };
const pair = completedPair(done, installed)!;
const ready: LauncherStateSnapshot = { ...launcherRecord, state: "ready", primaryAction: "PLAY" };
const repair: LauncherStateSnapshot = { ...launcherRecord, state: "repairRequired", primaryAction: "REPAIR" };
const update = launcherRecord;

type Step = ["launcher", LauncherStateSnapshot | null] | ["reply", LauncherStateSnapshot | null];

// Meets the pair under `under` (awaiting a reply or not), then feeds the steps; gives whether the
// pair is history after each.
function judged(under: LauncherStateSnapshot | null, awaiting: boolean, steps: Step[]) {
  let held: FinishedPair | null = meetPair(null, pair, under, awaiting);
  return steps.map(([kind, state]) => {
    held = kind === "reply" ? takeReply(held, pair, state) : takeLauncher(held, state);
    return held!.history;
  });
}

describe("a completed download and installation", () => {
  it.each<[string, LauncherStateSnapshot | null, boolean, Step[], boolean[]]>([
    ["the refresh after the completed event says REPAIR", update, true, [["reply", repair]], [true]],
    ["the refresh after the completed event says ready", update, true, [["reply", ready]], [false]],
    ["a state on its way before the reply changes nothing", update, true, [["launcher", repair], ["reply", ready]], [false, false]],
    ["a state after a ready reply that asks for files decides", update, true, [["reply", ready], ["launcher", ready], ["launcher", repair]], [false, false, true]],
    ["a failed reply leaves the pair to later states", update, true, [["reply", null], ["launcher", update], ["launcher", repair]], [false, false, true]],
    ["met under ready, a newer INSTALL decides", ready, false, [["launcher", { ...update, state: "notInstalled", primaryAction: "INSTALL" }]], [true]],
    ["met under ready, the same state does not", ready, false, [["launcher", ready]], [false]],
    ["once history, a ready state does not bring it back", update, true, [["reply", repair], ["launcher", ready]], [true, true]],
  ])("%s", (_name, under, awaiting, steps, expected) => {
    expect(judged(under, awaiting, steps)).toEqual(expected);
  });

  it("is met once: the same pair read again keeps its judgement", () => {
    const held = takeReply(meetPair(null, pair, update, true), pair, repair);
    expect(meetPair(held, completedPair(done, installed), ready, false)).toBe(held);
    expect(completedPair({ ...done, state: "downloading" }, installed)).toBeNull();
  });

  it("as history shows no download and no installation, and a record with the old run's figures shows none", () => {
    const held = takeReply(meetPair(null, pair, update, true), pair, repair);
    expect(shownDownloadRecord(held, done)).toEqual(idleDownload);
    expect(shownInstallRecord(held, installed)).toEqual(idleInstall);
    const planning = { ...done, state: "planning" as const, message: "Building verified download plan." };
    expect(shownDownloadRecord(held, planning)).toEqual({ ...planning, currentFile: 0, totalFiles: 0, downloadedBytes: 0, totalBytes: 0, speedBytesPerSecond: 0, etaSeconds: null });
    // The new run and a later installation are shown as they are.
    const next = { ...done, operationId: "d2", state: "downloading" as const };
    expect(shownDownloadRecord(held, next)).toBe(next);
    const building = { ...installRecord, operationId: "i2" };
    expect(shownInstallRecord(held, building)).toBe(building);
    // Undecided, the pair shows as it is.
    const open = meetPair(null, pair, update, true);
    expect(shownDownloadRecord(open, done)).toBe(done);
    expect(shownInstallRecord(open, installed)).toBe(installed);
  });

  it("a new download that completes beside the installation that is history is no finished pair", () => {
    const held = takeReply(meetPair(null, pair, update, true), pair, repair);
    const next = { ...done, operationId: "d2" };
    expect(meetPair(held, completedPair(next, installed), repair, false)).toBe(held);
    expect(shownInstallRecord(held, installed)).toEqual(idleInstall);
    // Its own installation makes a new pair.
    const reinstalled = { ...installed, operationId: "i2" };
    expect(meetPair(held, completedPair(next, reinstalled), repair, true)).toMatchObject({ downloadId: "d2", installId: "i2", history: false, awaitingReply: true });
  });
});
