// What the end-to-end tests share: their options and folders, the demo environment (release host,
// account service, signed demo release), a private Xvfb with openbox (or a headless Wayland
// compositor for the road on Wayland), and the test build of
// torvane-launcher running a page script, whose console lines reach the test one by one, and
// whose report the test judges. `run` runs the test within its time limit and stops everything
// it started, on failure too.
import { execFile, execFileSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";

import * as demo from "../../../scripts/demo-environment.mjs";
import { startGnomeShell, startSway } from "../shell/wayland_session.mjs";
import { runWindowTest, start, startDisplay, until, windowTestSetup } from "../shell/x_session.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const shellQuote = (text) => `'${text.replaceAll("'", "'\\''")}'`;

// A game file of the active version under the install root `root` changes one byte, keeping its
// size, as a disk fault or a careless tool would leave it.
export function damageGameFile(root) {
  const versions = path.join(root, "versions");
  const [version] = fs.readdirSync(versions).filter((name) => !name.startsWith("."));
  const file = path.join(versions, version, "data", "config.json");
  const bytes = fs.readFileSync(file);
  bytes[0] ^= 0x01;
  fs.writeFileSync(file, bytes);
}

export class E2eSession {
  step = "start";
  #launcher = null;
  #lines = Promise.resolve();
  #settling = [];

  // `name` names the test in its messages, `folderName` its scratch and artifacts folders; the
  // artifacts folder starts empty. With `compositor` ("sway" or "gnome-shell") the launcher runs
  // on that Wayland compositor, not on X.
  constructor(name, folderName, { compositor = null } = {}) {
    this.compositor = compositor;
    Object.assign(this, windowTestSetup(folderName, folderName, ["launcher", "sign-tool", "accounts", "game", "artifacts"]));
    this.name = name;
    this.report = path.join(this.scratch, "report.json");
    fs.rmSync(this.artifacts, { recursive: true, force: true });
    fs.mkdirSync(this.artifacts, { recursive: true });
  }

  ended() {
    const launcher = this.#launcher;
    return launcher !== null && (launcher.exitCode !== null || launcher.signalCode !== null);
  }

  // The demo environment and the X session (or the Wayland session); sets `environment` and
  // `display` (or `wayland`).
  async startWorld() {
    this.step = "demo environment";
    this.environment = await demo.start(path.join(this.scratch, "environment"), {
      signTool: this.args["sign-tool"],
      accountsProgram: this.args.accounts,
      gameProgram: this.args.game,
      password: crypto.randomBytes(9).toString("base64url"),
    });
    if (this.compositor) {
      this.step = "Wayland session";
      const screen = { width: 1920, height: 1080 };
      this.wayland = this.compositor === "gnome-shell" ? await startGnomeShell(screen) : await startSway({ ...screen, floating: "torvane-launcher" });
      return;
    }
    this.step = "X session";
    this.display = await startDisplay();
  }

  // Writes the player's settings into the demo environment's data folder: the game installed in
  // the data folder, `launchBehavior` as given.
  writeSettings(launchBehavior) {
    const dataFolder = path.join(this.environment.env.XDG_DATA_HOME, "Torvane", "Launcher-Preview");
    fs.mkdirSync(dataFolder, { recursive: true });
    fs.writeFileSync(
      path.join(dataFolder, "settings.json"),
      JSON.stringify({
        installRoot: path.join(this.environment.env.XDG_DATA_HOME, "Torvane", "Game-Preview"), bandwidthLimitKbps: 0,
        downloadWhilePlaying: false, automaticUpdates: true, updateWindow: "02:00-08:00", startWithWindows: false,
        launchBehavior, notificationsEnabled: true, notifyUpdates: true, notifyMaintenance: true,
        language: "English", reducedMotion: false, highContrast: false, textScale: 100,
      }),
    );
  }

  // Starts the launcher with the page script `pageFile` (after the account's `credentials`, a
  // constant for each entry of `pageValues` and the pages' shared prelude) and `env` added to its
  // environment. Each line the launcher writes goes to artifacts/launcher.log, then to `onLine`.
  startLauncher(pageFile, env, onLine, pageValues = {}) {
    const { username, password } = this.environment;
    const pageScript = path.join(this.scratch, "page.js");
    const values = Object.entries(pageValues).map(([name, value]) => `const ${name} = ${JSON.stringify(value)};\n`).join("");
    fs.writeFileSync(
      pageScript,
      `const credentials = ${JSON.stringify({ username, password })};\n` +
        values +
        fs.readFileSync(path.join(here, "e2e_page_prelude.js"), "utf8") +
        fs.readFileSync(path.join(here, pageFile), "utf8"),
    );
    const launcherLog = fs.createWriteStream(path.join(this.artifacts, "launcher.log"));
    this.step = "launcher start";
    // On a terminal of its own, so the page's console lines (written by WebKit's web process) come
    // line by line as the page writes them, not when the launcher ends.
    const launcher = start(
      "script",
      ["--quiet", "--flush", "--return", "--command", `exec ${shellQuote(path.resolve(this.args.launcher))}`, "/dev/null"],
      {
        stdio: ["ignore", "pipe", "pipe"],
        env: {
          ...process.env,
          ...this.environment.env,
          ...(this.wayland ? this.wayland.clientEnv : { DISPLAY: this.display }),
          TORVANE_TEST_PAGE_SCRIPT: pageScript,
          TORVANE_TEST_REPORT: this.report,
          ...env,
        },
      },
      "torvane-launcher",
    );
    this.#launcher = launcher;
    launcher.stderr.pipe(launcherLog);
    readline.createInterface({ input: launcher.stdout }).on("line", (line) => {
      launcherLog.write(`${line}\n`);
      onLine(line);
    });
  }

  // Handles the page's lines one after another: `task` runs once the tasks before it have ended.
  inTurn(task) {
    this.#lines = this.#lines.then(task);
  }

  // Awaits `promise` before the run stops its processes.
  settleFirst(promise) {
    this.#settling.push(promise);
  }

  // Waits up to `ms` for the page's report, then for the page's lines to be handled. Resolves with
  // the page's result, or with null after adding why there is none to the failures.
  async pageResult(ms) {
    await until(() => fs.existsSync(this.report) || this.ended(), ms, "the page's report").catch((error) => {
      this.failures.push(`the page did not finish after ${this.step}: ${error.message}`);
    });
    await this.#lines;
    if (!fs.existsSync(this.report)) {
      const launcher = this.#launcher;
      if (this.ended()) this.failures.push(`the launcher ended after ${this.step} (exit ${launcher.exitCode}, signal ${launcher.signalCode})`);
      return null;
    }
    fs.copyFileSync(this.report, path.join(this.artifacts, "report.json"));
    const { result, error } = JSON.parse(fs.readFileSync(this.report, "utf8"));
    return this.check(error === null && result, "the page script failed", error) ? result : null;
  }

  #x11Options() {
    return { env: { ...process.env, DISPLAY: this.display } };
  }

  // xdotool on the private display.
  xdotool(toolArgs) {
    execFileSync("xdotool", toolArgs, { ...this.#x11Options(), timeout: 20000, stdio: ["ignore", "pipe", "pipe"] });
  }

  // Activates the launcher's window, so that the keys sent next reach it.
  activate() {
    this.xdotool(["windowactivate", "--sync", String(Number.parseInt(this.launcherWindow().id, 16))]);
  }

  // Real key presses to the launcher's window (`keys` as xdotool names them), then typed text:
  // text follows "--", so a password that begins with "-" is typed, not read as an option.
  pressKeys(...keys) {
    this.activate();
    this.xdotool(["key", "--clearmodifiers", "--delay", "60", ...keys]);
  }
  typeText(text) {
    this.activate();
    this.xdotool(["type", "--clearmodifiers", "--delay", "40", "--", text]);
  }

  // Where X says the launcher's window is.
  launcherWindow() {
    const info = execFileSync("xwininfo", ["-name", "Torvane"], { ...this.#x11Options(), timeout: 10000, encoding: "utf8" });
    const value = (label) => Number(info.match(new RegExp(`${label}:\\s*(-?\\d+)`))[1]);
    const id = info.match(/Window id: (0x[0-9a-f]+)/)[1];
    return { id, x: value("Absolute upper-left X"), y: value("Absolute upper-left Y"), width: value("Width"), height: value("Height") };
  }

  // A screenshot of the screen into `file`, cut to `crop` (WIDTHxHEIGHT+X+Y) when given; one that
  // cannot be taken adds "`what` could not be taken" to the failures.
  screenshot(file, what, crop) {
    const cut = crop ? ["-crop", crop, "+repage"] : [];
    return new Promise((resolve) => {
      execFile("import", ["-window", "root", ...cut, file], { ...this.#x11Options(), timeout: 20000 }, (error) => {
        if (error) this.failures.push(`${what} could not be taken: ${error.message}`);
        resolve();
      });
    });
  }

  // Runs `body` within `limitMs`; ends the process with the test's result.
  run(limitMs, body) {
    const { failures, scratch, artifacts } = this;
    return runWindowTest(this.name, {
      failures,
      scratch,
      artifacts,
      limitMs,
      where: () => this.step,
      settle: () => Promise.all(this.#settling),
      stopAlso: () => demo.stop(),
    }, body);
  }
}
