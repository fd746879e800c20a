import { describe, expect, it } from "vitest";
import { downloadRecord } from "../commands/samples";
import { downloadPercent, formatBytes, formatEta, paceColumn, sizeColumn } from "./downloadFormat";

const plan = { retainedFiles: 4, downloadFiles: 2, removeFiles: 1, retainedBytes: 0, downloadBytes: 1536, reclaimableBytes: 0, requiredStagingBytes: 0 };

describe("formatBytes", () => {
  it.each([
    [0, "0 B"],
    [1, "1 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1_048_575, "1024.0 KB"],
    [1_048_576, "1.0 MB"],
    [18_300_000_000, "17.0 GB"],
    [1024 ** 4, "1.0 TB"],
    [1024 ** 5, "1024.0 TB"],
  ])("%i bytes read %s", (bytes, text) => expect(formatBytes(bytes)).toBe(text));
});

describe("formatEta", () => {
  it.each([
    [null, "Calculating ETA"],
    [0, "Complete"],
    [1, "1 min remaining"],
    [59, "1 min remaining"],
    [61, "2 min remaining"],
    [3540, "59 min remaining"],
    [3599, "1h 0m remaining"],
    [3601, "1h 1m remaining"],
    [7200, "2h 0m remaining"],
  ])("%s s read %s", (seconds, text) => expect(formatEta(seconds)).toBe(text));
});

describe("percent", () => {
  it.each([
    [0, 0, 0],
    [5, 0, 0],
    [1, 200, 1],
    [1, 3, 33],
    [2, 3, 67],
    [299, 300, 100],
    [400, 300, 100],
  ])("%i of %i is %i %", (downloadedBytes, totalBytes, percent) => {
    expect(downloadPercent({ ...downloadRecord, state: "downloading", downloadedBytes, totalBytes })).toBe(percent);
  });

  it("is 0 without a record", () => expect(downloadPercent(null)).toBe(0));
});

describe("columns", () => {
  const record = { ...downloadRecord, state: "downloading" as const };
  it.each([
    ["bytes of the record", record, plan, "100 B / 300 B", "10 B/s · Calculating ETA"],
    ["the plan when the record has no size", { ...record, totalBytes: 0, speedBytesPerSecond: 0, totalFiles: 0 }, plan, "1.5 KB planned", "4 files retained"],
    ["the files when there is no speed", { ...record, speedBytesPerSecond: 0 }, plan, "100 B / 300 B", "1 of 3 verified"],
    ["no live speed once paused", { ...record, state: "paused" as const }, plan, "100 B / 300 B", "1 of 3 verified"],
    ["no live speed once failed", { ...record, state: "failed" as const }, plan, "100 B / 300 B", "1 of 3 verified"],
    ["no live speed once cancelled", { ...record, state: "cancelled" as const }, plan, "100 B / 300 B", "1 of 3 verified"],
    ["no speed of the previous run while the next one plans", { ...record, state: "planning" as const }, plan, "100 B / 300 B", "1 of 3 verified"],
    ["the waiting texts with nothing known", null, null, "Calculating download size", "Inspecting local files"],
  ])("%s", (_name, downloadState, patchPlan, size, pace) => {
    expect(sizeColumn(downloadState, patchPlan)).toBe(size);
    expect(paceColumn(downloadState, patchPlan)).toBe(pace);
  });
});
