// See scripts/bench-window. Needs a test build (TORVANE_TEST_BUILD=ON), whose shell marks the
// first answered call on standard output.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { start, startDisplay, stop, stopAll, until } from "../native/tests/shell/x_session.mjs";

const RUNS = 5;
const launcher = path.resolve(process.argv[2]);
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "torvane-bench-"));

// Peak resident memory (VmHWM) of a process, in KiB.
function peakKiB(pid) {
  try {
    const match = fs.readFileSync(`/proc/${pid}/status`, "utf8").match(/^VmHWM:\s+(\d+) kB/m);
    return match ? Number(match[1]) : 0;
  } catch {
    return 0;
  }
}

// The web view's own processes are children of the launcher; reported apart from it.
function childPids(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/task/${pid}/children`, "utf8").trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function run(display, index) {
  const began = process.hrtime.bigint();
  const child = start(
    launcher,
    [],
    {
      stdio: ["ignore", "pipe", "ignore"],
      env: { ...process.env, DISPLAY: display, XDG_DATA_HOME: path.join(scratch, `data-${index}`), TORVANE_TEST_MARK_FIRST_REPLY: "1" },
    },
    "torvane-launcher",
  );
  let replied = null;
  let output = "";
  child.stdout.on("data", (chunk) => {
    output += chunk.toString();
    if (replied === null && output.includes("torvane-test: first reply")) replied = process.hrtime.bigint();
  });
  await until(() => replied !== null || child.exitCode !== null, 60000, "the page's first reply");
  if (replied === null) throw new Error("the launcher ended before the page's first reply");
  // Let the page settle before reading the peaks.
  await new Promise((resolve) => setTimeout(resolve, 1500));
  const launcherPeak = peakKiB(child.pid);
  const webViewPeak = childPids(child.pid).reduce((sum, pid) => sum + peakKiB(pid), 0);
  await stop(child);
  return { ms: Number(replied - began) / 1e6, launcherPeak, webViewPeak };
}

try {
  const display = await startDisplay();
  const results = [];
  for (let i = 0; i < RUNS; ++i) {
    const result = await run(display, i);
    results.push(result);
    console.log(`run ${i + 1}: first reply after ${result.ms.toFixed(0)} ms, launcher peak ${(result.launcherPeak / 1024).toFixed(1)} MiB, web-view processes ${(result.webViewPeak / 1024).toFixed(1)} MiB`);
  }
  console.log(`median time from process start to the page's first reply: ${median(results.map((r) => r.ms)).toFixed(0)} ms`);
  console.log(`launcher process peak memory (VmHWM): median ${(median(results.map((r) => r.launcherPeak)) / 1024).toFixed(1)} MiB, highest ${(Math.max(...results.map((r) => r.launcherPeak)) / 1024).toFixed(1)} MiB`);
  console.log(`web-view processes' peaks summed: median ${(median(results.map((r) => r.webViewPeak)) / 1024).toFixed(1)} MiB`);
} finally {
  await stopAll();
  fs.rmSync(scratch, { recursive: true, force: true });
}
