// One launcher window per session: under its own Xvfb, openbox and session bus, a first launcher
// opens its window and minimises it; a second start of the real binary must end with success
// without a window of its own, and the first window must be shown again; two more starts, given a
// startup token as XDG_ACTIVATION_TOKEN and as DESKTOP_STARTUP_ID, must hand it to the running
// launcher with their request. Every wait is bounded;
// everything started is stopped.
//
//   node unique_window_test.mjs --launcher PATH --page-script PATH --artifacts DIR
import fs from "node:fs";
import path from "node:path";

import { ended, secondStartSession } from "./second_start.mjs";
import { launcherWindows, runWindowTest, until, windowTestSetup, x11 } from "./x_session.mjs";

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

  // The startup token a desktop hands a second start reaches the running launcher with the request
  // to raise its window, under either name the desktop gives it.
  const firstLog = path.join(artifacts, "first.log");
  for (const [name, token] of [["XDG_ACTIVATION_TOKEN", "kde-activation-token-1"], ["DESKTOP_STARTUP_ID", "gnome-startup-id-2_TIME0"]]) {
    await session.startAgain({ log: `second-${name}`, what: `second start given ${name}`, title: "Torvane", window: "first window", env: { [name]: token } });
    const line = `torvane-test: activated with startup id ${token}\n`;
    await until(() => fs.readFileSync(firstLog, "utf8").includes(line), 10000, `the first launcher to be given ${name}`).catch(
      () => check(false, `the first launcher is asked with the token given as ${name}`, fs.readFileSync(firstLog, "utf8").slice(-2000)),
    );
  }
  check(launcherWindows(session.display, "Torvane").length === 1, "still one launcher window in the session");
}

await runWindowTest("unique window test", { failures, scratch, artifacts, limitMs: 540000 }, main);
