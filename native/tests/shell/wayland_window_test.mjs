// The real launcher on a real Wayland compositor, headless, with a 1280 x 800 screen (a handheld's,
// smaller than the window's 1440 x 900) and a session bus of its own: sway, GNOME Shell or KWin.
// Checks what the compositor says of the window (its app_id, that it is mapped and on screen whole;
// on sway and KWin, which say whether they draw a title bar, that the page alone decorates it),
// that it draws, that OPEN LOG FOLDER starts the folder handler with a startup token of the
// window's session, and that a second start, after the page has minimised the window, opens no
// window of its own and has the running launcher bring its window back, shown and focused. On GNOME
// Shell the second start is the shell's own start of the desktop entry, with the token the shell
// makes for it; sway and KWin are given no desktop entries, so there the second start is given the
// folder handler's token as XDG_ACTIVATION_TOKEN, as KDE Plasma hands it. Sway has no minimise.
// Every wait is bounded; everything started is stopped.
//
//   node wayland_window_test.mjs --compositor sway|gnome-shell|kwin --launcher PATH --page-script PATH --artifacts DIR
import fs from "node:fs";
import path from "node:path";

import { installFolderHandler } from "./folder_handler.mjs";
import { ended } from "./second_start.mjs";
import { colours, startGnomeShell, startKWin, startSway } from "./wayland_session.mjs";
import { runWindowTest, start, startSessionBus, until, windowTestSetup } from "./x_session.mjs";

const APP_ID = "torvane-launcher";
const SCREEN = { width: 1280, height: 800 };
const { args, scratch, artifacts, failures, check } = windowTestSetup(
  "wayland-window-test", `shell-wayland-window-${process.argv[process.argv.indexOf("--compositor") + 1]}`,
  ["compositor", "launcher", "page-script", "artifacts"],
);
const quote = (text) => `'${String(text).replaceAll("'", "'\\''")}'`;

// The desktop entry GNOME Shell starts the launcher from: named for the app_id, so the shell
// matches the window to it, and a script that starts the launcher in the test's environment with
// the shell's startup token, writing its exit status to `statusFile`.
function installDesktopEntry(dataHome, env, log, statusFile) {
  const applications = path.join(dataHome, "applications");
  fs.mkdirSync(applications, { recursive: true });
  const script = path.join(applications, "start-launcher.sh");
  const exports = Object.entries(env).filter(([name]) => /^[A-Za-z_][A-Za-z0-9_]*$/.test(name))
    .map(([name, value]) => `export ${name}=${quote(value)}`);
  fs.writeFileSync(script, ["#!/bin/sh", ...exports, `${quote(args.launcher)} >${quote(log)} 2>&1`, `echo $? >${quote(statusFile)}`, ""].join("\n"), { mode: 0o755 });
  fs.writeFileSync(path.join(applications, `${APP_ID}.desktop`), ["[Desktop Entry]", "Type=Application", "Name=Torvane Preview",
    `Exec=${script}`, "StartupNotify=true", `StartupWMClass=${APP_ID}`, ""].join("\n"));
}

async function main() {
  const gnome = args.compositor === "gnome-shell";
  const minimizes = args.compositor !== "sway";
  const entries = path.join(scratch, "shell-data");
  const session = gnome ? await startGnomeShell({ ...SCREEN, dataHome: entries })
    : args.compositor === "kwin" ? await startKWin(SCREEN) : await startSway({ ...SCREEN, floating: APP_ID });
  const bus = await startSessionBus();
  const dataHome = path.join(scratch, "data");
  const handlerStart = installFolderHandler(dataHome, path.join(scratch, "handler-environment"));
  const env = {
    ...process.env,
    ...session.clientEnv,
    DBUS_SESSION_BUS_ADDRESS: bus,
    XDG_DATA_HOME: dataHome,
    XDG_RUNTIME_DIR: fs.mkdtempSync(path.join(scratch, "runtime-")),
  };
  const launchers = () => session.windows().filter((w) => w.appId === APP_ID);
  const secondStatus = path.join(scratch, "second-status");
  if (gnome) installDesktopEntry(entries, env, path.join(artifacts, "second.log"), secondStatus);

  const report = path.join(scratch, "report.json");
  const out = fs.openSync(path.join(artifacts, "first.log"), "w");
  const first = start(args.launcher, [], {
    stdio: ["ignore", out, out],
    env: { ...env, TORVANE_TEST_PAGE_SCRIPT: path.resolve(args["page-script"]), TORVANE_TEST_REPORT: report },
  }, "first launcher");
  await until(() => fs.existsSync(report) || ended(first), 120000, "the page's report");
  if (!check(fs.existsSync(report), "the launcher ended before its page reported")) return;
  fs.copyFileSync(report, path.join(artifacts, "report.json"));
  const { result, error } = JSON.parse(fs.readFileSync(report, "utf8"));
  check(error === null && result.signInShown, "the page reached the sign-in screen", { result, error });

  // What the compositor says of the window, as it opened.
  const [window] = await until(() => (launchers().length ? launchers() : null), 15000, "the compositor to list the launcher's window");
  const { rect } = window;
  check(window.name === "Torvane", "the window is mapped, titled Torvane, with the app_id torvane-launcher", window);
  check(rect.x >= 0 && rect.y >= 0 && rect.x + rect.width <= SCREEN.width && rect.y + rect.height <= SCREEN.height && rect.width >= 900,
    "the whole window, its controls included, is on the 1280 x 800 screen", rect);
  check(result.size?.width <= SCREEN.width && result.size?.height <= SCREEN.height && result.decorated === false,
    "the page sees a frameless window that fits the screen", result);
  if (!gnome) {
    check(window.border === "csd", "no title bar of the compositor's: the window draws its own decorations", window.border);
    check(rect.width === SCREEN.width && rect.height === SCREEN.height, "the window opens at the largest size the screen holds", rect);
  }
  const drawn = (shot, when) => until(() => {
    session.screenshot(shot);
    return colours(shot, rect) > 16;
  }, 30000, "the window to draw its page").catch(() => check(false, `the window draws its page ${when}`, colours(shot, rect)));
  // KWin minimises the window before the page reports, so there the page is looked at once the
  // window is back.
  const drawnAtOnce = args.compositor !== "kwin";
  if (drawnAtOnce) await drawn(path.join(artifacts, "screenshot.png"), "as it opens");

  // The folder handler got a startup token from the window's launch context.
  check(result.openLogFolder?.ok, "OPEN LOG FOLDER succeeds", result.openLogFolder);
  const token = await until(() => handlerStart(), 15000, "the folder handler to start").catch(() => null);
  check(token, "the folder handler is started with a startup token of the window's session", token);

  // The page minimised the window; a second start brings it back.
  check(result.minimize?.ok, "the page's minimise control answers", result.minimize);
  if (minimizes) {
    await until(() => launchers()[0]?.minimized, 15000, "the window to be minimised").catch(() => check(false, "the window is minimised", launchers()));
  }
  if (gnome) {
    const app = `Shell.AppSystem.get_default().lookup_app("${APP_ID}.desktop")`;
    await until(() => session.shell(`JSON.stringify(${app} !== null)`), 15000, "the shell to know the desktop entry");
    session.shell(`${app}.launch(0, -1, Shell.AppLaunchGpu.APP_PREF); JSON.stringify(true)`);
    await until(() => fs.existsSync(secondStatus), 60000, "the shell's start of the desktop entry to end");
    check(fs.readFileSync(secondStatus, "utf8").trim() === "0", "the second start ends with success", fs.readFileSync(secondStatus, "utf8"));
  } else {
    const out2 = fs.openSync(path.join(artifacts, "second.log"), "w");
    const second = start(args.launcher, [], { stdio: ["ignore", out2, out2], env: { ...env, XDG_ACTIVATION_TOKEN: token || "no-token" } }, "second start");
    await until(() => ended(second), 60000, "the second start to end");
    check(second.exitCode === 0, "the second start ends with success", { exitCode: second.exitCode, signal: second.signalCode });
  }
  const asked = () => /torvane-test: activated with startup id/.test(fs.readFileSync(path.join(artifacts, "first.log"), "utf8"));
  await until(asked, 15000, "the running launcher to be asked").catch(() => check(false, "the running launcher was asked to raise its window"));
  check(!ended(first), "the first launcher still runs");
  const back = await until(() => {
    const now = launchers();
    return now.length === 1 && now[0].visible && !now[0].minimized && now[0].focused ? now : null;
  }, 15000, "the window to come back").catch(() => null);
  check(back, "one launcher window, shown, not minimised and focused", launchers());
  if (drawnAtOnce) session.screenshot(path.join(artifacts, "screenshot-after-second-start.png"));
  else await drawn(path.join(artifacts, "screenshot-after-second-start.png"), "once it is back");
}

await runWindowTest("wayland window test", { failures, scratch, artifacts, limitMs: 300000 }, main);
