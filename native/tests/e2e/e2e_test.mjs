// The whole player's road against the local demo world: the demo environment (release host, account
// service, signed demo release), a private Xvfb with openbox, and the test build of torvane-launcher
// with a page script that signs in, installs, applies and plays through the page. A screenshot of
// the whole screen is kept for every step the page reaches; the launcher window must be minimised
// while the demo game runs (launchBehavior "minimize") and shown again after it exits, and the
// game's report must show it got a launch ticket. Then the page tours every view and sign-in screen
// at 1440 x 900 and 900 x 620, at text scale 100 % and 125 %, and the launcher's window is kept as
// a screenshot of each in views/. Every wait is bounded; everything started is stopped, on failure
// too.
//
//   node e2e_test.mjs --launcher PATH --sign-tool PATH --accounts PATH --game PATH --artifacts DIR
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import * as demo from "../../../scripts/demo-environment.mjs";
import { until } from "../shell/x_session.mjs";
import { E2eSession } from "./e2e_session.mjs";

const GAME_SECONDS = 8;
const GAME_TITLE = "Torvane demo game";
const session = new E2eSession("end-to-end test", "e2e");
const { scratch, artifacts, failures, check } = session;
fs.mkdirSync(path.join(artifacts, "views"), { recursive: true });

// What X and openbox say about a top-level window named `title`: null when there is none.
function windowState(title, display) {
  const query = (tool, toolArgs) =>
    execFileSync(tool, toolArgs, { env: { ...process.env, DISPLAY: display }, timeout: 10000, encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
  let info;
  try {
    info = query("xwininfo", ["-name", title]);
  } catch {
    return null;
  }
  const id = info.match(/Window id: (0x[0-9a-f]+)/)[1];
  const mapped = /Map State: IsViewable/.test(info);
  // The window manager's frame holds WM_STATE on the client window itself.
  let wmState = "";
  let netState = "";
  try {
    wmState = query("xprop", ["-id", id, "WM_STATE"]);
    netState = query("xprop", ["-id", id, "_NET_WM_STATE"]);
  } catch {
    // a window that went away between the two calls
  }
  const iconic = /window state: Iconic/.test(wmState) || /_NET_WM_STATE_HIDDEN/.test(netState);
  const normal = /window state: Normal/.test(wmState);
  return { id, mapped, iconic, normal };
}

// One screenshot of the launcher's window alone, cut from the screen where X says the window is.
async function windowShot(name) {
  let window;
  try {
    window = session.launcherWindow();
  } catch (error) {
    failures.push(`view ${name}: the launcher window was not found: ${error.message}`);
    return;
  }
  const crop = `${window.width}x${window.height}+${window.x}+${window.y}`;
  await session.screenshot(path.join(artifacts, "views", `${name}.png`), `view ${name}`, crop);
}

// Screenshots are taken while the page goes on: import takes longer than a step's pause.
let shots = 0;
function screenshot(name) {
  shots += 1;
  const shot = session.screenshot(path.join(artifacts, `${String(shots).padStart(2, "0")}-${name}.png`), `screenshot ${name}`);
  session.settleFirst(shot);
  return shot;
}

const stepsSeen = [];
const viewsShot = [];
const windows = {};

// Waits for the window states a step of the game's run must show; adds a failure when they do not come.
async function awaitWindows(step, display) {
  if (step === "game-running") {
    windows.running = await until(() => {
      const game = windowState(GAME_TITLE, display);
      const own = windowState("Torvane", display);
      return game && game.mapped && own && own.iconic ? { game, own } : null;
    }, 60000, "the demo game's window with the launcher minimised").catch((error) => {
      failures.push(`step game-running: ${error.message}; launcher window ${JSON.stringify(windowState("Torvane", display))}, ` +
        `game window ${JSON.stringify(windowState(GAME_TITLE, display))}`);
      return null;
    });
  }
  if (step === "game-exited") {
    windows.exited = await until(() => {
      const own = windowState("Torvane", display);
      return own && own.mapped && own.normal && !own.iconic && !windowState(GAME_TITLE, display) ? own : null;
    }, 60000, "the launcher window to be shown again after the game").catch((error) => {
      failures.push(`step game-exited: ${error.message}; launcher window ${JSON.stringify(windowState("Torvane", display))}`);
      return null;
    });
  }
}

// What the page saw on its road and its tour.
function checkThePage(result) {
  const expected = ["sign-in", "sign-in-filled", "home-install", "downloads", "downloading", "downloaded", "installed", "home-play",
    "game-running", "game-exited"];
  check(JSON.stringify(stepsSeen) === JSON.stringify(expected), "the page went through every step in order", stepsSeen);
  check(/Installation required/.test(result.homeSummary), "home shows the game is not installed yet", result.homeSummary);
  check(result.downloadPercents.length >= 3, "the download showed its progress in several steps", result.downloadPercents);
  // Every form the page's size formatter writes: whole bytes, or one decimal of KB, MB, GB or TB.
  const size = String.raw`(\d+ B|\d+\.\d [KMGT]B)`;
  check(new RegExp(`^${size} / ${size}$`).test(result.downloadColumns[0] ?? ""), "the downloads view shows bytes done of the total", result.downloadColumns);
  check(/Installation verified/.test(result.readySummary), "home shows the installation verified", result.readySummary);
  check(/Torvane is running/.test(result.runningSummary), "home shows the game running", result.runningSummary);
  check(result.exitedLine === "Torvane closed normally.", "home says the game closed normally", result.exitedLine);
  check(
    /Installation verified/.test(result.exitedSummary) && !/needs attention|VIEW DIAGNOSTICS/.test(result.exitedSummary),
    "home after a normal exit shows the installation verified and asks for no attention",
    result.exitedSummary,
  );
  for (const state of ["verifying", "launching", "running", "exited"]) {
    check(result.playStates.includes(state), `the page was told the play state ${state}`, result.playStates);
  }
  // The tour: nine views of the signed-in shell and four sign-in screens, at two sizes and two text scales.
  check(result.views.length === 52 && JSON.stringify(viewsShot) === JSON.stringify(result.views),
    "every view was shown and shot at both sizes and both text scales", { page: result.views, shot: viewsShot });
  check(windows.running, "the launcher window was minimised while the game ran");
  check(windows.exited, "the launcher window was shown again after the game");
}

// What the demo game reported and what the installation holds.
function checkTheGame(environment, gameReport) {
  const game = fs.existsSync(gameReport) ? JSON.parse(fs.readFileSync(gameReport, "utf8")) : null;
  if (check(game, "the demo game wrote its report")) {
    fs.copyFileSync(gameReport, path.join(artifacts, "game-report.json"));
    const argument = (name) => game.arguments[game.arguments.indexOf(name) + 1];
    check(game.handedOver === true && game.ticketLength > 0, "the demo game got a launch ticket through its launch channel", game);
    check(game.backendUrl === environment.env.TORVANE_TEST_ACCOUNT_SERVICE && argument("-backendUrl") === game.backendUrl,
      "the game was handed the demo account service", game);
    check(game.launchSessionId && argument("-launchSessionId") === game.launchSessionId, "the handoff names the game's launch session", game);
    check(game.arguments.join(" ").includes(demo.GAME_PROFILE.replace("-fishnetClient ", "")), "the game got the approved preview profile", game.arguments);
  }
  const install = path.join(environment.env.XDG_DATA_HOME, "Torvane", "Game-Preview");
  const current = fs.existsSync(path.join(install, ".current")) ? fs.readFileSync(path.join(install, ".current"), "utf8").trim() : "";
  check(current === environment.release.version, "the demo release is the active version", current);
  const executable = path.join(install, "versions", environment.release.version, demo.EXECUTABLE);
  check(fs.existsSync(executable) && (fs.statSync(executable).mode & 0o777) === 0o755, "the game is installed with mode 0755");
}

async function main() {
  await session.startWorld();
  const { environment, display } = session;
  // The player's settings: minimise the launcher while the game runs.
  session.writeSettings("minimize");
  const gameReport = path.join(scratch, "game-report.json");
  // The page's steps, handled one after another: a screenshot each, and the window checks.
  const onStep = async (step) => {
    session.step = `step ${step}`;
    stepsSeen.push(step);
    await awaitWindows(step, display);
    screenshot(step);
  };
  session.startLauncher("e2e_page.js", { TORVANE_DEMO_GAME_SECONDS: String(GAME_SECONDS), TORVANE_DEMO_GAME_REPORT: gameReport }, (line) => {
    const marker = line.match(/torvane-e2e step ([\w-]+)/);
    if (marker) session.inTurn(() => onStep(marker[1]));
    const view = line.match(/torvane-e2e view ([\w-]+)/);
    if (view) {
      viewsShot.push(view[1]);
      session.inTurn(() => windowShot(view[1]));
    }
  }, { tourViews: true });

  const result = await session.pageResult(720000);
  if (result?.failure) failures.push(`the page failed after step ${stepsSeen.at(-1) ?? "none"}: ${result.failure}`);
  if (!result || result.failure) {
    await screenshot("failure");
    return;
  }
  checkThePage(result);
  checkTheGame(environment, gameReport);
}

await session.run(840000, main);
