// One launcher window per session: under its own Xvfb, openbox and session bus, a first launcher
// opens its window and minimises it; a second start of the real binary must end with success
// without a window of its own, and the first window must be shown again. Every wait is bounded;
// everything started is stopped.
//
//   node unique_window_test.mjs --launcher PATH --page-script PATH --artifacts DIR
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { failureList, launcherWindows, runWindowTest, start, startDisplay, startSessionBus, until, windowTestArguments, x11 } from "./x_session.mjs";

const args = windowTestArguments();

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "torvane-unique-window-test-"));
const artifacts = path.resolve(args.artifacts, "shell-unique-window");
fs.mkdirSync(artifacts, { recursive: true });

const { failures, check } = failureList();

const ended = (child) => child.exitCode !== null || child.signalCode !== null;

async function main() {
  const display = await startDisplay();
  const bus = await startSessionBus();
  const env = {
    ...process.env,
    DISPLAY: display,
    DBUS_SESSION_BUS_ADDRESS: bus,
    XDG_DATA_HOME: path.join(scratch, "data"),
  };
  const report = path.join(scratch, "report.json");
  const firstOut = fs.openSync(path.join(artifacts, "first.log"), "w");
  const first = start(
    args.launcher,
    [],
    {
      stdio: ["ignore", firstOut, firstOut],
      env: { ...env, TORVANE_TEST_PAGE_SCRIPT: path.resolve(args["page-script"]), TORVANE_TEST_REPORT: report },
    },
    "first torvane-launcher",
  );
  await until(() => fs.existsSync(report) || ended(first), 60000, "the first window's page to report");
  if (!check(fs.existsSync(report), "the first launcher ended before its page reported")) return;
  const { result, error } = JSON.parse(fs.readFileSync(report, "utf8"));
  check(error === null && result.minimized === true, "the first window is minimised", { result, error });
  await until(() => launcherWindows(display, "Torvane").some((w) => w.state === "Iconic"), 10000, "the window manager to iconify the window");

  const secondOut = fs.openSync(path.join(artifacts, "second.log"), "w");
  const second = start(args.launcher, [], { stdio: ["ignore", secondOut, secondOut], env }, "second torvane-launcher");
  await until(() => ended(second), 60000, "the second start to end");
  check(second.exitCode === 0, "the second start ends with success", { exitCode: second.exitCode, signal: second.signalCode });
  check(!ended(first), "the first launcher still runs");

  await until(() => launcherWindows(display, "Torvane").some((w) => w.state === "Normal"), 15000, "the first window to be shown again").catch(
    () => undefined,
  );
  const windows = launcherWindows(display, "Torvane");
  check(windows.length === 1, "one launcher window in the session", windows);
  check(windows.length === 1 && windows[0].state === "Normal", "the first window is shown again", windows);
  x11("import", ["-window", "root", path.join(artifacts, "screenshot.png")], display);
}

await runWindowTest("unique window test", { failures, scratch, artifacts, limitMs: 540000 }, main);
