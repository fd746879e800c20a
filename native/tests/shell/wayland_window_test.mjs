// The real launcher on a real Wayland compositor, headless, with a 1280 x 800 screen (a handheld's,
// smaller than the window's 1440 x 900) and a session bus of its own: sway, GNOME Shell or KWin.
// Checks what the compositor says of the window (its app_id, that it is mapped and on screen whole;
// on sway and KWin, which say whether they draw a title bar, that the page alone decorates it),
// that it draws, that OPEN LOG FOLDER starts the folder handler with a startup token of the
// window's session, and that a second start, after the page has minimised the window, opens no
// window of its own and has the running launcher bring its window back, shown and focused. On GNOME
// Shell the second start is the shell's own start of the desktop entry, with the token the shell
// makes for it; sway and KWin have no shell of theirs to start a desktop entry here, so there the
// second start is given the folder handler's token as XDG_ACTIVATION_TOKEN, as KDE Plasma hands it.
// Sway has no minimise.
// Then another application's window comes up in front and takes the focus: a start from a terminal
// (no token) opens no window and leaves the focus where it is, the running window asking for
// attention; a start of the desktop entry by that window, with the token the compositor makes for
// it (on GNOME Shell at a key press, which the shell needs to grant one; KDE Plasma's
// XDG_ACTIVATION_TOKEN on KWin), raises the running window and gives it the focus, again without a
// second window. On GNOME Shell, Return pressed in the window opens the log folder again, and the
// folder handler's token gives the focus to a window of another program, which asks only for
// attention without it. Sway 1.7 without an input device (so no token carries the serial of an input
// event) raises the window for no token and shows no attention: there only the one window is
// checked.
// Every wait is bounded; everything started is stopped.
//
//   node wayland_window_test.mjs --compositor sway|gnome-shell|kwin --launcher PATH --page-script PATH --artifacts DIR
import fs from "node:fs";
import path from "node:path";

import { installFolderHandler } from "./folder_handler.mjs";
import { FRONT_APP_ID, installDesktopEntry, startFrontWindow } from "./front_window.mjs";
import { ended } from "./second_start.mjs";
import { colours, startGnomeShell, startKWin, startSway } from "./wayland_session.mjs";
import { runWindowTest, start, startSessionBus, until, windowTestSetup } from "./x_session.mjs";

const APP_ID = "torvane-launcher";
const SCREEN = { width: 1280, height: 800 };
const { args, scratch, artifacts, failures, check } = windowTestSetup(
  "wayland-window-test", `shell-wayland-window-${process.argv[process.argv.indexOf("--compositor") + 1]}`,
  ["compositor", "launcher", "page-script", "artifacts"],
);
async function main() {
  const gnome = args.compositor === "gnome-shell";
  const minimizes = args.compositor !== "sway";
  const entries = path.join(scratch, "shell-data");
  const session = gnome ? await startGnomeShell({ ...SCREEN, dataHome: entries })
    : args.compositor === "kwin" ? await startKWin(SCREEN) : await startSway({ ...SCREEN, floating: `^(${APP_ID}|${FRONT_APP_ID})$` });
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
  // The desktop entry the shell and the window in front start the launcher from: named for the
  // app_id, so GNOME Shell matches the window to it.
  const desktopEntry = installDesktopEntry({
    applications: path.join(entries, "applications"), name: APP_ID, program: args.launcher, env,
    log: path.join(artifacts, "desktop-starts.log"), statusFile: path.join(scratch, "desktop-start-statuses"),
    tokenAs: args.compositor === "kwin" ? "XDG_ACTIVATION_TOKEN" : "DESKTOP_STARTUP_ID",
  });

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
  // Where the compositor takes no screenshots (KWin composited with QPainter) the drawing is not
  // looked at: the other compositors' runs look at it.
  const shoot = (shot) => session.screenshot?.(shot);
  if (!session.screenshot) console.log(`${session.name} takes no screenshots here: the window's drawing is not looked at`);
  const drawn = (shot, when) => !session.screenshot ? null : until(() => {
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
    const [status] = await until(() => (desktopEntry.statuses().length ? desktopEntry.statuses() : null), 60000,
      "the shell's start of the desktop entry to end");
    check(status === "0", "the second start ends with success", status);
  } else {
    const out2 = fs.openSync(path.join(artifacts, "second.log"), "w");
    const second = start(args.launcher, [], { stdio: ["ignore", out2, out2], env: { ...env, XDG_ACTIVATION_TOKEN: token || "no-token" } }, "second start");
    await until(() => ended(second), 60000, "the second start to end");
    check(second.exitCode === 0, "the second start ends with success", { exitCode: second.exitCode, signal: second.signalCode });
  }
  const activations = () => fs.readFileSync(path.join(artifacts, "first.log"), "utf8").match(/torvane-test: activated with startup id/g)?.length ?? 0;
  await until(() => activations() === 1, 15000, "the running launcher to be asked").catch(() => check(false, "the running launcher was asked to raise its window"));
  check(!ended(first), "the first launcher still runs");
  const back = await until(() => {
    const now = launchers();
    return now.length === 1 && now[0].visible && !now[0].minimized && now[0].focused ? now : null;
  }, 15000, "the window to come back").catch(() => null);
  check(back, "one launcher window, shown, not minimised and focused", launchers());
  if (drawnAtOnce) shoot(path.join(artifacts, "screenshot-after-second-start.png"));
  else await drawn(path.join(artifacts, "screenshot-after-second-start.png"), "once it is back");

  // Another application's window in front, with the focus; a start from a terminal, without a token.
  const front = await startFrontWindow(session, env);
  const out3 = fs.openSync(path.join(artifacts, "start-without-token.log"), "w");
  const third = start(args.launcher, [], { stdio: ["ignore", out3, out3], env }, "start without a token");
  await until(() => ended(third), 60000, "the start without a token to end");
  check(third.exitCode === 0, "the start without a token ends with success", { exitCode: third.exitCode, signal: third.signalCode });
  await until(() => activations() === 2, 15000, "the running launcher to be asked again");
  const judgesFocus = args.compositor !== "sway";
  if (judgesFocus) {
    const asking = await until(() => (launchers()[0]?.attention ? launchers() : null), 15000, "the window to ask for attention").catch(() => null);
    check(asking && asking.length === 1 && !asking[0].focused && front.window()?.focused,
      "a start without a token: the window asks for attention, the window in front keeps the focus", { launchers: launchers(), front: front.window() });
  }
  check(launchers().length === 1, "a start without a token opens no second window", launchers());

  // The window in front starts the desktop entry with its launch context.
  if (!front.window()?.focused) {
    front.send("present");
    await until(() => front.window()?.focused, 15000, "the front window to have the focus again");
  }
  if (gnome) {
    session.addKeyboard();
    await front.answer("keyboard");
    front.send(`arm ${desktopEntry.entry}`);
    await front.answer("armed");
    session.pressKey();
  } else {
    front.send(`launch ${desktopEntry.entry}`);
  }
  const handed = await front.answer("launched");
  check(handed, "the compositor hands the window in front a startup token for the start", handed);
  const started = await until(() => (desktopEntry.statuses().length === (gnome ? 2 : 1) ? desktopEntry.statuses() : null), 60000,
    "the desktop entry's start to end");
  check(started.at(-1) === "0", "the desktop entry's start ends with success", started);
  await until(() => activations() === 3, 15000, "the running launcher to be asked by the desktop entry's start");
  if (judgesFocus) {
    const raised = await until(() => {
      const now = launchers();
      return now.length === 1 && now[0].visible && now[0].focused && !front.window()?.focused ? now : null;
    }, 15000, "the window to be raised and focused").catch(() => null);
    check(raised, "a start with the compositor's token raises the one launcher window and gives it the focus",
      { launchers: launchers(), front: front.window() });
  }
  check(launchers().length === 1, "a start of the desktop entry opens no second window", launchers());
  shoot(path.join(artifacts, "screenshot-after-desktop-start.png"));
  if (gnome) await openLogFolderAtKeyPress(session, front, handlerStart);
}

// On GNOME Shell, OPEN LOG FOLDER at a key press in the focused launcher window: the folder
// handler's token lets a file manager that already runs (the window in front stands in for it)
// take the focus, which it cannot without one.
async function openLogFolderAtKeyPress(session, front, handlerStart) {
  front.send("present");
  await front.answer("presented");
  const refused = await until(() => (front.window()?.attention ? front.window() : null), 15000, "the front window to ask for attention")
    .catch(() => front.window());
  check(!refused?.focused && refused?.attention, "without a token the other program's window only asks for attention", refused);
  fs.rmSync(path.join(scratch, "handler-environment"));
  let token = null;
  for (let press = 0; press < 3 && !token; press++) {
    session.pressKey();
    token = await until(() => handlerStart(), 10000, "the folder handler to start at the key press").catch(() => null);
  }
  if (!check(token, "a key press in the window opens the log folder with a startup token", token)) return;
  front.send(`activate ${token}`);
  await front.answer("activating");
  const took = await until(() => (front.window()?.focused ? front.window() : null), 15000, "the front window to take the focus")
    .catch(() => null);
  check(took, "with the folder handler's token the other program's window takes the focus", { front: front.window(), launchers: session.windows() });
}

await runWindowTest("wayland window test", { failures, scratch, artifacts, limitMs: 300000 }, main);
