// Two channels side by side: under one Xvfb, openbox and session bus, the preview and the stable
// launcher (the test build started as each channel, as a build for it would be) each open their
// window and minimise it. Both must run, each with its own title, application identifier and web
// view folders; a second start of either must end with success and raise only its own channel's
// window. Every wait is bounded; everything started is stopped.
//
//   node channel_windows_test.mjs --launcher PATH --page-script PATH --artifacts DIR
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { failureList, launcherWindows, runWindowTest, start, startDisplay, startSessionBus, until, windowTestArguments, x11 } from "./x_session.mjs";

const args = windowTestArguments();

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "torvane-channel-windows-test-"));
const artifacts = path.resolve(args.artifacts, "shell-channel-windows");
fs.mkdirSync(artifacts, { recursive: true });

const { failures, check } = failureList();

const ended = (child) => child.exitCode !== null || child.signalCode !== null;

const CHANNELS = [
  { channel: "preview", title: "Torvane", identifier: "com.torvanestudio.launcher.app", program: "torvane-launcher" },
  { channel: "stable", title: "Torvane Stable", identifier: "com.torvanestudio.launcher.stable", program: "torvane-launcher-stable" },
];

const stateOf = (display, title) => launcherWindows(display, title).map((w) => w.state);

async function main() {
  const display = await startDisplay();
  const bus = await startSessionBus();
  const env = {
    ...process.env,
    DISPLAY: display,
    DBUS_SESSION_BUS_ADDRESS: bus,
    XDG_DATA_HOME: path.join(scratch, "data"),
    XDG_CACHE_HOME: path.join(scratch, "cache"),
  };
  const launch = (own, name, extra = {}) => {
    const out = fs.openSync(path.join(artifacts, `${own.channel}-${name}.log`), "w");
    return start(args.launcher, [], { stdio: ["ignore", out, out], env: { ...env, TORVANE_TEST_CHANNEL: own.channel, ...extra } }, `${own.channel} ${name}`);
  };

  const firsts = [];
  for (const own of CHANNELS) {
    const report = path.join(scratch, `${own.channel}-report.json`);
    const first = launch(own, "first", { TORVANE_TEST_PAGE_SCRIPT: path.resolve(args["page-script"]), TORVANE_TEST_REPORT: report });
    firsts.push(first);
    await until(() => fs.existsSync(report) || ended(first), 60000, `the ${own.channel} window's page to report`);
    if (!check(fs.existsSync(report), `the first ${own.channel} launcher ended before its page reported`)) return;
    const { result, error } = JSON.parse(fs.readFileSync(report, "utf8"));
    check(error === null && result.minimized === true, `the ${own.channel} window is minimised`, { result, error });
    check(result.channel === own.channel && result.title === own.title && result.identifier === own.identifier,
      `the ${own.channel} launcher is its channel's own application`, result);
    await until(() => stateOf(display, own.title).includes("Iconic"), 10000, `the ${own.channel} window to be iconified`);
  }
  check(firsts.every((first) => !ended(first)), "both channels' launchers run side by side");

  // A second start of each channel raises that channel's window and leaves the other alone.
  for (const [index, own] of CHANNELS.entries()) {
    const second = launch(own, "second");
    await until(() => ended(second), 60000, `the second ${own.channel} start to end`);
    check(second.exitCode === 0, `the second ${own.channel} start ends with success`, { exitCode: second.exitCode, signal: second.signalCode });
    await until(() => stateOf(display, own.title).includes("Normal"), 15000, `the ${own.channel} window to be shown again`).catch(() => undefined);
    check(JSON.stringify(stateOf(display, own.title)) === '["Normal"]', `the second ${own.channel} start raised its own one window`, stateOf(display, own.title));
    for (const other of CHANNELS.slice(index + 1)) {
      check(JSON.stringify(stateOf(display, other.title)) === '["Iconic"]', `the second ${own.channel} start left the ${other.channel} window alone`,
        stateOf(display, other.title));
    }
  }
  check(firsts.every((first) => !ended(first)), "both first launchers still run");

  // Each web view keeps its data and cache in its own program's folders.
  for (const own of CHANNELS) {
    for (const base of [env.XDG_DATA_HOME, env.XDG_CACHE_HOME]) {
      check(fs.existsSync(path.join(base, own.program)), `the ${own.channel} web view has its own folder in ${path.basename(base)}`,
        fs.existsSync(base) ? fs.readdirSync(base) : []);
    }
  }
  x11("import", ["-window", "root", path.join(artifacts, "screenshot.png")], display);
}

await runWindowTest("channel windows test", { failures, scratch, artifacts, limitMs: 540000 }, main);
