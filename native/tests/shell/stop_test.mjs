// Stopping a process stops what it started: a window test removes its scratch folder right after
// stopAll, so a helper process that outlives its parent (as a web view's do) must have ended by
// then. Each case starts a parent that starts a helper; after stop() neither may run, and the
// folder the helper writes into can be removed.
//
//   node stop_test.mjs
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { failureList, start, stop, until } from "./x_session.mjs";

const { failures, check } = failureList();

const CASES = [
  { name: "a helper that ignores SIGTERM", parent: "", helper: "trap '' TERM;" },
  { name: "a parent and a helper that both ignore SIGTERM", parent: "trap '' TERM;", helper: "trap '' TERM;" },
  { name: "a helper that ends with its parent's SIGTERM", parent: "trap 'kill $helper; exit 0' TERM;", helper: "" },
];

const running = (pid) => {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return !["Z", "X"].includes(stat.slice(stat.lastIndexOf(")") + 2, stat.lastIndexOf(")") + 3));
  } catch {
    return false;
  }
};

for (const { name, parent, helper } of CASES) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "torvane-stop-test-"));
  const pidFile = path.join(folder, "helper.pid");
  const script =
    `${parent} sh -c "${helper} echo \\$\\$ > '${pidFile}'; while :; do date >> '${folder}/written'; sleep 0.01; done" & helper=$!; ` +
    "while :; do sleep 0.01; done";
  const child = start("sh", ["-c", script], { stdio: "ignore" }, name);
  const helperPid = Number(await until(() => fs.existsSync(pidFile) && fs.readFileSync(pidFile, "utf8").trim(), 10000, `${name}: the helper to start`));
  await stop(child, 500);
  check(!running(child.pid) && !running(helperPid), `${name}: the parent and its helper have ended`, { parent: child.pid, helper: helperPid });
  try {
    fs.rmSync(folder, { recursive: true });
  } catch (error) {
    failures.push(`${name}: the helper's folder cannot be removed: ${error.message}`);
  }
}

if (failures.length) {
  console.error(`stop test failed:\n- ${failures.join("\n- ")}`);
  process.exit(1);
}
console.log("stop test passed");
