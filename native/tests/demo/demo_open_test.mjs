// scripts/demo-open, the half of scripts/demo that starts the demo world and opens the launcher,
// run as a player runs it from a terminal of their session, with the test build's programs:
// - sway: a Wayland session (its own runtime folder, WAYLAND_DISPLAY named relative to it, no
//   DISPLAY); the window must be on that compositor, which lists it with its app_id;
// - gnome-shell: a Wayland session that also has an X display, as GNOME's has for Xwayland; the
//   window must be on the compositor, none on the X display;
// - x11: only an X display (Xvfb with openbox); the window must be there;
// - none: no display at all; the demo opens its own Xvfb.
// In each the page signs in with the demo account (the demo's own check page, given to the launcher
// through the test build's hook) and reaches the home view; the window draws. Then the demo is sent
// SIGTERM: it ends, and with it the launcher, the demo world's servers and its folder. Every wait is
// bounded; everything started is stopped.
//
//   node demo_open_test.mjs --where sway|gnome-shell|x11|none --script PATH --build DIR --artifacts DIR
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";

import { liveTree } from "../../../scripts/process-tree.mjs";
import { colours, startGnomeShell, startSway } from "../shell/wayland_session.mjs";
import { launcherWindows, runWindowTest, start, startDisplay, startSessionBus, until, windowTestSetup } from "../shell/x_session.mjs";

const APP_ID = "torvane-launcher";
const { args, scratch, artifacts, failures, check } = windowTestSetup(
  "demo-open-test", `demo-open-${process.argv[process.argv.indexOf("--where") + 1]}`, ["where", "script", "build", "artifacts"],
);
const ended = (child) => child.exitCode !== null || child.signalCode !== null;
// The command lines of what still runs of `child`'s tree, for a failure's message.
const running = (child) => [...liveTree([child.pid])].map((pid) => {
  try {
    return fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").replaceAll("\0", " ").trim();
  } catch {
    return `${pid} (ended)`;
  }
});

// The player's session: what their terminal's environment holds, and the compositor to ask.
async function playerSession() {
  const env = { ...process.env, HOME: path.join(scratch, "home"), TMPDIR: path.join(scratch, "tmp") };
  for (const name of ["DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_DATA_DIRS"]) delete env[name];
  fs.mkdirSync(env.HOME);
  fs.mkdirSync(env.TMPDIR);
  env.DBUS_SESSION_BUS_ADDRESS = await startSessionBus();
  let compositor = null;
  if (args.where === "sway" || args.where === "gnome-shell") {
    const screen = { width: 1920, height: 1080 };
    compositor = args.where === "sway" ? await startSway({ ...screen, floating: `^${APP_ID}$` }) : await startGnomeShell(screen);
    env.XDG_RUNTIME_DIR = path.dirname(compositor.clientEnv.WAYLAND_DISPLAY);
    env.WAYLAND_DISPLAY = path.basename(compositor.clientEnv.WAYLAND_DISPLAY);
  }
  if (args.where === "gnome-shell" || args.where === "x11") env.DISPLAY = await startDisplay();
  return { env, compositor };
}

async function main() {
  const { env, compositor } = await playerSession();
  const password = crypto.randomBytes(9).toString("base64url");
  const pageScript = path.join(scratch, "check-page.js");
  fs.writeFileSync(pageScript, `const credentials = ${JSON.stringify({ username: "demo", password })};\n` +
    fs.readFileSync(path.join(path.dirname(args.script), "demo-check-page.js"), "utf8"));
  const report = path.join(scratch, "report.json");
  const logFile = path.join(artifacts, "demo.log");
  const log = fs.openSync(logFile, "w");
  const demo = start("bash", [args.script, args.build], {
    stdio: ["ignore", log, log],
    env: { ...env, TORVANE_DEMO_PASSWORD: password, TORVANE_TEST_PAGE_SCRIPT: pageScript, TORVANE_TEST_REPORT: report },
  }, "scripts/demo-open");
  const said = () => fs.readFileSync(logFile, "utf8");

  await until(() => fs.existsSync(report) || ended(demo), 240000, "the page's report").catch(() => undefined);
  if (!check(fs.existsSync(report), "the demo's launcher reached no report", { said: said().slice(-3000), running: running(demo) })) return;
  const { result, error } = JSON.parse(fs.readFileSync(report, "utf8"));
  check(error === null && result?.primaryAction, "the page signed in with the demo account and shows the home view", { result, error });

  const where = {
    sway: /The launcher runs on the Wayland session \/.*\/wayland-\d+\./,
    "gnome-shell": /The launcher runs on the Wayland session \/.*\/wayland-\d+\./,
    x11: new RegExp(`The launcher runs on the X display ${env.DISPLAY}\\.`),
    none: /The launcher runs on :\d+; a screenshot every 5 s/,
  }[args.where];
  check(where.test(said()), "the demo says where the launcher runs", said());
  if (compositor) {
    const [window] = await until(() => {
      const found = compositor.windows().filter((w) => w.appId === APP_ID);
      return found.length ? found : null;
    }, 15000, "the compositor to list the launcher's window").catch(() => [null]);
    if (check(window?.visible, "the compositor shows the launcher's window with the app_id torvane-launcher", compositor.windows())) {
      const shot = path.join(artifacts, "screenshot.png");
      const drawn = await until(() => {
        compositor.screenshot(shot);
        return colours(shot, window.rect) > 16;
      }, 30000, "the window to draw").catch(() => false);
      check(drawn, "the window on the compositor draws its page");
    }
  }
  if (env.DISPLAY) {
    const onX = launcherWindows(env.DISPLAY, "Torvane");
    if (args.where === "x11") check(onX.length === 1 && onX[0].state === "Normal", "the launcher's window is on the X display", onX);
    else check(onX.length === 0, "no window of the launcher on the session's X display", onX);
  }

  // SIGTERM ends the demo and everything it started.
  const [world] = fs.readdirSync(env.TMPDIR).filter((name) => name.startsWith("torvane-demo-")).map((name) => path.join(env.TMPDIR, name));
  const servers = world && fs.existsSync(path.join(world, "pids"))
    ? fs.readFileSync(path.join(world, "pids"), "utf8").split("\n").filter(Boolean).map(Number) : [];
  check(servers.length === 2, "the demo world's two servers run", servers);
  const started = [...liveTree([demo.pid])].filter((pid) => pid !== demo.pid);
  demo.kill("SIGTERM");
  await until(() => ended(demo), 30000, "the demo to end").catch(() => undefined);
  check(ended(demo), "the demo ends on SIGTERM");
  const left = await until(() => (liveTree([...started, ...servers]).size === 0 ? [] : null), 15000, "everything the demo started to end")
    .catch(() => [...liveTree([...started, ...servers])]);
  check(left.length === 0, "the launcher and the demo world's servers end with the demo", left);
  check(world && !fs.existsSync(world), "the demo world's folder is removed", world);
}

await runWindowTest(`scripts/demo-open test (${args.where})`, { failures, scratch, artifacts, limitMs: 330000 }, main);
