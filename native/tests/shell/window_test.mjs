// The real launcher in a real window: starts its own Xvfb on a free display and openbox on it,
// runs the test build of torvane-launcher with a page script, and checks the window, the bridge,
// the page's policy and the shell's grants. Every wait is bounded; everything started is stopped.
//
//   node window_test.mjs --launcher PATH --page-script PATH --artifacts DIR
import fs from "node:fs";
import path from "node:path";

import { installFolderHandler } from "./folder_handler.mjs";
import { SCREEN, runWindowTest, start, startDisplay, until, windowTestSetup, x11 } from "./x_session.mjs";

const WINDOW = { width: 1440, height: 900, minWidth: 900, minHeight: 620 };
const { args, scratch, artifacts, failures, check } = windowTestSetup("window-test", "shell-window");

// What the page saw: the bridge, the launcher's settings, the window's size and controls, the
// page's policy and the log folder.
function checkWhatThePageSaw(result, calls) {
  check(result.bridge, "the bridge is in the page");
  // A real window always has the bridge: the page never falls back to its samples.
  check(result.signInShown, "the page goes from its start placeholder to the sign-in screen");
  check(result.rootFontSize === "125%" && result.rootHighContrast === "true",
    "the page applies the launcher's saved display settings, not its samples", [result.rootFontSize, result.rootHighContrast]);
  for (const command of ["bootstrap", "get_settings"]) {
    const made = calls.find((c) => c.command === command);
    check(made && made.answer && made.answer.ok, `the page's own ${command} went through the bridge`, made);
  }
  check(result.initialSize.width === WINDOW.width && result.initialSize.height === WINDOW.height, "opens at 1440 x 900", result.initialSize);
  const centred = {
    x: (SCREEN.width - WINDOW.width) / 2,
    y: (SCREEN.height - WINDOW.height) / 2,
  };
  check(result.initialPosition.x === centred.x && result.initialPosition.y === centred.y, "opens centred", result.initialPosition);
  check(result.decorated === false, "no system frame");
  const pageBootstrap = calls.find((c) => c.command === "bootstrap");
  check(pageBootstrap && pageBootstrap.answer && pageBootstrap.answer.ok && pageBootstrap.answer.ok.channel, "the page's own bootstrap call was answered", pageBootstrap);
  check(result.bootstrap.ok && ["booting", "loginRequired"].includes(result.bootstrap.value.state), "bootstrap replies through the bridge", result.bootstrap);
  check(result.inlineScriptRan === false, "an inline script is blocked");
  check(!result.fetchOwn.ok, "a fetch of the launcher's own page is blocked", result.fetchOwn);
  check(!result.fetchLoopback.ok, "a fetch of a loopback address is blocked", result.fetchLoopback);
  check(result.violations.some((d) => d.startsWith("script-src")), "the inline script was a script-src violation", result.violations);
  check(result.violations.some((d) => d.startsWith("connect-src")), "the fetch was a connect-src violation", result.violations);
  check(result.violations.some((d) => d.startsWith("frame-src")), "a frame is blocked", result.violations);
  check(result.newWindow === null, "no new window opens");
  check(result.refusedNavigations?.includes("https://example.invalid/"), "the window refuses a link to another address", result.refusedNavigations);
  check(result.addressAfterLink === "torvane://localhost/index.html", "a link to another address is not followed", result.addressAfterLink);
  check(["denied", "unavailable"].includes(result.notificationPermission), "permission requests are denied", result.notificationPermission);
  for (const refused of ["maximize", "hide"]) {
    check(!result[refused].ok && result[refused].failureType === "string", `plugin:window|${refused} is refused with a plain text`, result[refused]);
  }
  check(!result.unknown.ok && result.unknown.failureType === "string", "an unknown command is refused", result.unknown);
  check(result.asyncEcho.ok && result.asyncEcho.value.value === "echo", "an asynchronous reply arrives", result.asyncEcho);
  const record = result.settingsError.failure;
  check(
    !result.settingsError.ok && result.settingsError.failureType === "object" && typeof record.kind === "string" && typeof record.message === "string",
    "an error record rejects as the record itself",
    result.settingsError,
  );
  check(result.visibleAfterHide === true, "the refused hide left the window visible");
  check(result.toggle.ok && result.maximizedAfterToggle === true, "toggle_maximize maximises", result);
  check(result.toggleBack.ok && result.restoredAfterToggle === true, "toggle_maximize restores");
  check(
    result.sizeAfterShrink.width >= WINDOW.minWidth && result.sizeAfterShrink.height >= WINDOW.minHeight,
    "the window does not shrink below 900 x 620",
    result.sizeAfterShrink,
  );
  check(result.eventPayloadMatches, "a state event arrives as data", result.eventReceived);
  check(result.eventsAfterUnlisten === 1, "no event after unlisten", result.eventsAfterUnlisten);
  check(result.openLogFolder?.ok, "OPEN LOG FOLDER succeeds", result.openLogFolder);
}

async function main() {
  const display = await startDisplay();
  const report = path.join(scratch, "report.json");
  // Saved settings that differ from the page's built-in samples, so the page shows whose it got.
  const dataFolder = path.join(scratch, "data", "Torvane", "Launcher-Preview");
  fs.mkdirSync(dataFolder, { recursive: true });
  fs.writeFileSync(
    path.join(dataFolder, "settings.json"),
    JSON.stringify({
      installRoot: path.join(scratch, "game"), bandwidthLimitKbps: 0, downloadWhilePlaying: true, automaticUpdates: true,
      updateWindow: "02:00-08:00", startWithWindows: false, launchBehavior: "minimize", notificationsEnabled: true,
      notifyUpdates: true, notifyMaintenance: true, language: "English", reducedMotion: false, highContrast: true,
      textScale: 125,
    }),
  );
  const handlerStart = installFolderHandler(path.join(scratch, "data"), path.join(scratch, "handler-environment"));
  const launcherOut = fs.openSync(path.join(artifacts, "launcher.log"), "w");
  const launcher = start(
    args.launcher,
    [],
    {
      stdio: ["ignore", launcherOut, launcherOut],
      env: {
        ...process.env,
        DISPLAY: display,
        XDG_DATA_HOME: path.join(scratch, "data"),
        TORVANE_TEST_PAGE_SCRIPT: path.resolve(args["page-script"]),
        TORVANE_TEST_REPORT: report,
        TORVANE_TEST_SNAPSHOT: path.join(artifacts, "page-snapshot.png"),
      },
    },
    "torvane-launcher",
  );
  await until(() => fs.existsSync(report) || launcher.exitCode !== null || launcher.signalCode !== null, 300000, "the page's report");
  check(fs.existsSync(report), "the launcher ended before its page reported");
  const { result, error, calls } = JSON.parse(fs.readFileSync(report, "utf8"));
  fs.copyFileSync(report, path.join(artifacts, "report.json"));
  check(error === null, "the page script failed", error);

  // What the X server and the window manager see, once the window is back at its opening size
  // (the page ended on a resize, which reaches the X server a little later).
  const windowInfo = () => x11("xwininfo", ["-name", "Torvane"], display);
  const backToSize = (text) => new RegExp(`^\\s*Width:\\s*${WINDOW.width}$`, "m").test(text) && new RegExp(`^\\s*Height:\\s*${WINDOW.height}$`, "m").test(text);
  const atOpeningSize = () => {
    try {
      return backToSize(windowInfo());
    } catch {
      return false;
    }
  };
  await until(atOpeningSize, 30000, "the window at its opening size").catch(() => undefined);
  const info = windowInfo();
  const geometry = Object.fromEntries(
    [...info.matchAll(/^\s*(Absolute upper-left X|Absolute upper-left Y|Width|Height):\s*(-?\d+)/gm)].map((m) => [m[1], Number(m[2])]),
  );
  check(geometry.Width === WINDOW.width && geometry.Height === WINDOW.height, "window is 1440 x 900", geometry);
  const hints = x11("xprop", ["-name", "Torvane", "_MOTIF_WM_HINTS", "WM_NORMAL_HINTS", "WM_NAME"], display);
  const motif = hints.match(/_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = (.*)/);
  const motifFields = motif ? motif[1].split(",").map((field) => Number(field.trim())) : [];
  check((motifFields[0] & 0x2) !== 0 && motifFields[2] === 0, "window asks for no decorations", motif && motif[1]);
  check(/minimum size: 900 by 620/.test(hints), "window declares its 900 x 620 minimum", hints);
  check(/WM_NAME\(\w+\) = "Torvane"/.test(hints), "window is titled Torvane", hints);
  x11("import", ["-window", "root", path.join(artifacts, "screenshot.png")], display);

  checkWhatThePageSaw(result, calls);
  const token = await until(() => handlerStart(), 15000, "the folder handler to start").catch(() => null);
  check(token, "the folder handler is started with a startup id of the window's display", token);

  await until(() => launcher.exitCode !== null || launcher.signalCode !== null, 60000, "the close control to end the launcher").catch(
    () => undefined,
  );
  check(launcher.exitCode === 0, "plugin:window|close ends the launcher with success", { exitCode: launcher.exitCode, signal: launcher.signalCode });

  const log = fs.readFileSync(path.join(artifacts, "launcher.log"), "utf8");
  check(!/failed to run Torvane launcher/.test(log), "the launcher started", log);
}

await runWindowTest("window test", { failures, scratch, artifacts, limitMs: 540000 }, main);
