// What the tests of a second start share: a private X session with a session bus of its own, a
// first launcher whose page (unique_window_page_test.js) reports which application it is and
// minimises its window, and a second start of the program, which must end with success and have
// the first window shown again. Every wait is bounded.
import fs from "node:fs";
import path from "node:path";

import { launcherWindows, start, startDisplay, startSessionBus, until } from "./x_session.mjs";

export const ended = (child) => child.exitCode !== null || child.signalCode !== null;

// Starts the session; `env` adds to the launchers' environment. `check` is the test's own.
export async function secondStartSession({ args, scratch, artifacts, check, env: extraEnv = {} }) {
  const display = await startDisplay();
  const bus = await startSessionBus();
  const env = { ...process.env, DISPLAY: display, DBUS_SESSION_BUS_ADDRESS: bus, XDG_DATA_HOME: path.join(scratch, "data"), ...extraEnv };
  const states = (title) => launcherWindows(display, title).map((w) => w.state);

  // One start of the launcher, its output in artifacts/LOG.log.
  const launch = (log, launchEnv) => {
    const out = fs.openSync(path.join(artifacts, `${log}.log`), "w");
    return start(args.launcher, [], { stdio: ["ignore", out, out], env: { ...env, ...launchEnv } }, log);
  };

  // The first start: resolves with the launcher and its page's result once the window is iconified,
  // or with null when the launcher ended before its page reported. `window` and `launcher` name
  // them in the messages ("first window", "first launcher").
  async function openMinimised({ log, title, window, launcher, env: launchEnv = {} }) {
    const report = path.join(scratch, `${log}-report.json`);
    const first = launch(log, { ...launchEnv, TORVANE_TEST_PAGE_SCRIPT: path.resolve(args["page-script"]), TORVANE_TEST_REPORT: report });
    await until(() => fs.existsSync(report) || ended(first), 60000, `the ${window}'s page to report`);
    if (!check(fs.existsSync(report), `the ${launcher} ended before its page reported`)) return null;
    const { result, error } = JSON.parse(fs.readFileSync(report, "utf8"));
    check(error === null && result.minimized === true, `the ${window} is minimised`, { result, error });
    await until(() => states(title).includes("Iconic"), 10000, `the ${window} to be iconified`);
    return { first, result };
  }

  // A second start, named `what` in the messages ("second start"): it must end with success, and
  // the window titled `title` (named `window`) is then waited for to be shown again.
  async function startAgain({ log, what, title, window, env: launchEnv = {} }) {
    const second = launch(log, launchEnv);
    await until(() => ended(second), 60000, `the ${what} to end`);
    check(second.exitCode === 0, `the ${what} ends with success`, { exitCode: second.exitCode, signal: second.signalCode });
    await until(() => states(title).includes("Normal"), 15000, `the ${window} to be shown again`).catch(() => undefined);
  }

  return { display, env, states, openMinimised, startAgain };
}
