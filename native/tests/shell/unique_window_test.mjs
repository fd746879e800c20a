// One launcher window per session: under its own Xvfb, openbox and session bus, a first launcher
// opens its window and minimises it; a second start of the real binary must end with success
// without a window of its own, and the first window must be shown again. Every wait is bounded;
// everything started is stopped.
//
//   node unique_window_test.mjs --launcher PATH --page-script PATH --artifacts DIR
import path from "node:path";

import { ended, secondStartSession } from "./second_start.mjs";
import { launcherWindows, runWindowTest, windowTestSetup, x11 } from "./x_session.mjs";

const { args, scratch, artifacts, failures, check } = windowTestSetup("unique-window-test", "shell-unique-window");

async function main() {
  const session = await secondStartSession({ args, scratch, artifacts, check });
  const opened = await session.openMinimised({ log: "first", title: "Torvane", window: "first window", launcher: "first launcher" });
  if (!opened) return;

  await session.startAgain({ log: "second", what: "second start", title: "Torvane", window: "first window" });
  check(!ended(opened.first), "the first launcher still runs");
  const windows = launcherWindows(session.display, "Torvane");
  check(windows.length === 1, "one launcher window in the session", windows);
  check(windows.length === 1 && windows[0].state === "Normal", "the first window is shown again", windows);
  x11("import", ["-window", "root", path.join(artifacts, "screenshot.png")], session.display);
}

await runWindowTest("unique window test", { failures, scratch, artifacts, limitMs: 540000 }, main);
