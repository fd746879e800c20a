// Two channels side by side: under one Xvfb, openbox and session bus, the preview and the stable
// launcher (the test build started as each channel, as a build for it would be) each open their
// window and minimise it. Both must run, each with its own title, application identifier and web
// view folders; a second start of either must end with success and raise only its own channel's
// window. Every wait is bounded; everything started is stopped.
//
//   node channel_windows_test.mjs --launcher PATH --page-script PATH --artifacts DIR
import fs from "node:fs";
import path from "node:path";

import { ended, secondStartSession } from "./second_start.mjs";
import { runWindowTest, windowTestSetup, x11 } from "./x_session.mjs";

const { args, scratch, artifacts, failures, check } = windowTestSetup("channel-windows-test", "shell-channel-windows");

const CHANNELS = [
  { channel: "preview", title: "Torvane", identifier: "com.torvanestudio.launcher.app", program: "torvane-launcher" },
  { channel: "stable", title: "Torvane Stable", identifier: "com.torvanestudio.launcher.stable", program: "torvane-launcher-stable" },
];

async function main() {
  const session = await secondStartSession({ args, scratch, artifacts, check, env: { XDG_CACHE_HOME: path.join(scratch, "cache") } });
  const { env } = session;

  const firsts = [];
  for (const own of CHANNELS) {
    const opened = await session.openMinimised({
      log: `${own.channel}-first`,
      title: own.title,
      window: `${own.channel} window`,
      launcher: `first ${own.channel} launcher`,
      env: { TORVANE_TEST_CHANNEL: own.channel },
    });
    if (!opened) return;
    firsts.push(opened.first);
    const { result } = opened;
    check(result.channel === own.channel && result.title === own.title && result.identifier === own.identifier,
      `the ${own.channel} launcher is its channel's own application`, result);
  }
  check(firsts.every((first) => !ended(first)), "both channels' launchers run side by side");

  // A second start of each channel raises that channel's window and leaves the other alone.
  for (const [index, own] of CHANNELS.entries()) {
    await session.startAgain({
      log: `${own.channel}-second`,
      what: `second ${own.channel} start`,
      title: own.title,
      window: `${own.channel} window`,
      env: { TORVANE_TEST_CHANNEL: own.channel },
    });
    check(JSON.stringify(session.states(own.title)) === '["Normal"]', `the second ${own.channel} start raised its own one window`, session.states(own.title));
    for (const other of CHANNELS.slice(index + 1)) {
      check(JSON.stringify(session.states(other.title)) === '["Iconic"]', `the second ${own.channel} start left the ${other.channel} window alone`,
        session.states(other.title));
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
  x11("import", ["-window", "root", path.join(artifacts, "screenshot.png")], session.display);
}

await runWindowTest("channel windows test", { failures, scratch, artifacts, limitMs: 540000 }, main);
