// The player's road on a real Wayland compositor, headless: sway or GNOME Shell. The demo
// environment and the test build of torvane-launcher with the road's page script (sign in,
// install, apply, play), the launch behaviour "minimize". What the compositor says of the windows
// is checked while the demo game runs and after it exits: the game has its window; on GNOME Shell
// the launcher is minimised meanwhile, and sway, which has no minimise (it ignores a client's
// request), keeps it on screen behind the game, which has the focus. Afterwards there is one
// launcher window, shown, not minimised and focused, and no game window. On GNOME Shell another
// application's window is open from the start; while the game runs the player turns to that window
// (the shell gives it the focus) and then closes the game's window, which ends the game: the
// launcher still comes back on screen, not minimised, and focused. The tour of the views is the
// road's on X. Every wait is bounded; everything started is stopped, on failure too.
//
//   node e2e_wayland_test.mjs --compositor sway|gnome-shell --launcher PATH --sign-tool PATH --accounts PATH --game PATH --artifacts DIR
import fs from "node:fs";
import path from "node:path";

import { FRONT_APP_ID, startFrontWindow } from "../shell/front_window.mjs";
import { until } from "../shell/x_session.mjs";
import { E2eSession } from "./e2e_session.mjs";

const GAME_SECONDS = 4;
// On GNOME Shell the test closes the game's window itself, long before this.
const GAME_SECONDS_UNTIL_CLOSED = 120;
const GAME_TITLE = "Torvane demo game";
const compositor = process.argv[process.argv.indexOf("--compositor") + 1];
const session = new E2eSession(`end-to-end test on ${compositor}`, `e2e-${compositor}`, { compositor });
const { scratch, artifacts, failures, check } = session;
const stepsSeen = [];
const windows = {};

function launcherAndGame() {
  const all = session.wayland.windows();
  return { launchers: all.filter((w) => w.appId === "torvane-launcher"), games: all.filter((w) => w.name === GAME_TITLE),
    others: all.filter((w) => w.appId === FRONT_APP_ID) };
}

const shown = (w) => w.visible && !w.minimized;
const WANTED = {
  "game-running": ({ launchers, games }) => launchers.length === 1 && games.length === 1 && shown(games[0]) &&
    (compositor === "sway" ? games[0].focused : launchers[0].minimized),
  "game-exited": ({ launchers, games }) => launchers.length === 1 && shown(launchers[0]) && launchers[0].focused && games.length === 0,
};

// Waits for what the compositor must show at a step of the game's run; adds a failure when it does not come.
async function awaitWindows(step) {
  if (!WANTED[step]) return;
  windows[step] = await until(() => {
    const seen = launcherAndGame();
    return WANTED[step](seen) ? seen : null;
  }, 60000, `the windows of step ${step}`).catch((error) => {
    failures.push(`step ${step}: ${error.message}; the compositor says ${JSON.stringify(launcherAndGame())}`);
    return null;
  });
  try {
    session.wayland.screenshot(path.join(artifacts, `${step}.png`));
  } catch (error) {
    failures.push(`the screenshot of step ${step} could not be taken: ${error.message}`);
  }
  if (step === "game-running" && compositor === "gnome-shell" && windows[step]) await turnAwayAndCloseGame();
}

// The player turns to the other application's window, then closes the game's window.
async function turnAwayAndCloseGame() {
  const { shell } = session.wayland;
  const find = (test) => `global.display.list_all_windows().find((w) => ${test})`;
  shell(`${find(`w.get_wm_class() === "${FRONT_APP_ID}"`)}.activate(global.display.get_current_time_roundtrip()); JSON.stringify(true)`);
  windows["turned-away"] = await until(() => {
    const seen = launcherAndGame();
    return seen.others[0]?.focused && seen.launchers[0]?.minimized ? seen : null;
  }, 15000, "the other window to have the focus").catch((error) => {
    failures.push(`${error.message}; the compositor says ${JSON.stringify(launcherAndGame())}`);
    return null;
  });
  shell(`${find(`w.get_title() === "${GAME_TITLE}"`)}.delete(global.display.get_current_time_roundtrip()); JSON.stringify(true)`);
}

async function main() {
  await session.startWorld();
  session.writeSettings("minimize");
  if (compositor === "gnome-shell") {
    session.step = "window of another application";
    await startFrontWindow(session.wayland, { ...process.env, ...session.environment.env, ...session.wayland.clientEnv });
  }
  const gameReport = path.join(scratch, "game-report.json");
  const gameSeconds = compositor === "gnome-shell" ? GAME_SECONDS_UNTIL_CLOSED : GAME_SECONDS;
  session.startLauncher("e2e_page.js", { TORVANE_DEMO_GAME_SECONDS: String(gameSeconds), TORVANE_DEMO_GAME_REPORT: gameReport }, (line) => {
    const marker = line.match(/torvane-e2e step ([\w-]+)/);
    if (!marker) return;
    session.inTurn(async () => {
      session.step = `step ${marker[1]}`;
      stepsSeen.push(marker[1]);
      await awaitWindows(marker[1]);
    });
  }, { tourViews: false });

  const result = await session.pageResult(480000);
  if (result?.failure) failures.push(`the page failed after step ${stepsSeen.at(-1) ?? "none"}: ${result.failure}`);
  if (!result || result.failure) return;
  check(stepsSeen.at(-1) === "game-exited" && stepsSeen.includes("game-running"), "the page went the road to the game's exit", stepsSeen);
  check(result.exitedLine === "Torvane closed normally.", "home says the game closed normally", result.exitedLine);
  check(windows["game-running"], compositor === "sway" ? "the game had its window and the focus while it ran"
    : "the launcher was minimised while the game had its window");
  if (compositor === "gnome-shell") check(windows["turned-away"], "the other window had the focus when the game's window was closed");
  check(windows["game-exited"], "after the game one launcher window is shown, not minimised and focused");
  const game = fs.existsSync(gameReport) ? JSON.parse(fs.readFileSync(gameReport, "utf8")) : null;
  check(game?.handedOver === true && game.ticketLength > 0, "the demo game got a launch ticket through its launch channel", game);
}

await session.run(560000, main);
