import { describe, expect, it } from "vitest";
import type { DownloadSnapshot } from "../commands/launcher";
import { downloadRecord } from "../commands/samples";
import { NO_DOWNLOAD, shownDownload, takeDownload } from "./downloadProgress";

const run = { ...downloadRecord, operationId: "op-1", version: "1.2.3", state: "downloading" as const, totalBytes: 1000, downloadedBytes: 360 };
const paused = { ...run, state: "paused" as const, message: "Download paused. Partial files were retained." };
const planning = { ...paused, state: "planning" as const, message: "Building verified download plan." };
const resumed = { ...run, operationId: "op-2", currentFile: 0, downloadedBytes: 0 };

// Feeds the records in order and returns the downloaded bytes the card shows after each.
function shownBytes(records: DownloadSnapshot[]) {
  let held = NO_DOWNLOAD;
  return records.map((record) => {
    held = takeDownload(held, record);
    return shownDownload(held)?.downloadedBytes;
  });
}

describe("the download the card shows", () => {
  it.each<[string, DownloadSnapshot[], number[]]>([
    ["a resumed run shows the paused count until it passes it", [run, paused, planning, resumed, { ...resumed, downloadedBytes: 4 }, { ...resumed, downloadedBytes: 370 }], [360, 360, 360, 360, 360, 370]],
    ["a resumed run after a cancel likewise", [run, { ...paused, state: "cancelled" }, resumed], [360, 360, 360]],
    ["a run after a failure shows its own count", [run, { ...paused, state: "failed" }, resumed], [360, 360, 0]],
    ["a run of another version shows its own count", [paused, { ...resumed, version: "1.2.4" }], [360, 0]],
    ["a run of other files shows its own count", [paused, { ...resumed, totalBytes: 640 }], [360, 0]],
    ["a completed run shows its own count", [paused, { ...resumed, state: "completed", downloadedBytes: 1000 }], [360, 1000]],
    ["a fresh download shows its own count", [{ ...resumed, downloadedBytes: 20 }, { ...resumed, downloadedBytes: 40 }], [20, 40]],
  ])("%s", (_name, records, expected) => {
    expect(shownBytes(records)).toEqual(expected);
  });

  it("keeps the record's own state, files and speed", () => {
    const held = takeDownload(takeDownload(NO_DOWNLOAD, paused), { ...resumed, speedBytesPerSecond: 50 });
    expect(shownDownload(held)).toEqual({ ...resumed, speedBytesPerSecond: 50, downloadedBytes: 360 });
  });

  it("ignores a record older than the one it holds", () => {
    const held = takeDownload(NO_DOWNLOAD, paused);
    expect(takeDownload(held, { ...run, downloadedBytes: 10 })).toBe(held);
  });
});
