import { describe, expect, it } from "vitest";
import { diagnosticsRows } from "../support/diagnosticsText";
import { initials } from "./initials";

describe("initials", () => {
  it.each([
    ["ada", "A"],
    ["ada lovelace byron", "AL"],
    ["  ada \t lovelace ", "AL"],
    ["   ", "TR"],
    ["", "TR"],
    ["émile", "É"],
  ])("%j gives %s", (name, letters) => expect(initials(name)).toBe(letters));
});

describe("diagnostics values", () => {
  it("before the first snapshot", () => {
    expect(diagnosticsRows(null)).toEqual([
      ["Channel", "Checking…"],
      ["Launcher version", "Checking…"],
      ["Installation", "Checking…"],
      ["Installed version", "None"],
      ["Diagnostic logging", "Unavailable"],
      ["Retained log files", "0"],
    ]);
  });

  it.each([
    ["development", "Development"],
    ["preview", "Current"],
    ["stable", "Current"],
  ] as const)("channel %s reads %s", (channel, text) => {
    const rows = diagnosticsRows({ channel, launcherVersion: "0.1.0-Preview", installationState: "needsAttention", installedVersion: null, loggingState: "unavailable", logFileCount: 3 });
    expect(rows).toEqual([
      ["Channel", text],
      ["Launcher version", "0.1.0"],
      ["Installation", "Version marker needs attention"],
      ["Installed version", "None"],
      ["Diagnostic logging", "Unavailable"],
      ["Retained log files", "3"],
    ]);
  });
});
