// The player's road by the keyboard in the real window: the demo environment, a private Xvfb with
// openbox, and the test build of torvane-launcher with a page script (e2e_keyboard_page.js) that
// asks for each key press. The keys are real X key events (xdotool through the XTEST extension) to
// the launcher's window. At every step the focused control must draw its ring, whoever moved the
// focus there (the player's Tab or the page itself); after a real mouse click, none may. A
// screenshot of the screen is kept at the end. Every wait is bounded; everything
// started is stopped, on failure too.
//
//   node e2e_keyboard_test.mjs --launcher PATH --sign-tool PATH --accounts PATH --game PATH --artifacts DIR
import { execFileSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";

import * as demo from "../../../scripts/demo-environment.mjs";
import { start, startDisplay, stopAll, until } from "../shell/x_session.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const args = Object.fromEntries(
  process.argv.slice(2).reduce((pairs, value, index, all) => (index % 2 === 0 ? [...pairs, [value.slice(2), all[index + 1]]] : pairs), []),
);
for (const required of ["launcher", "sign-tool", "accounts", "game", "artifacts"]) {
  if (!args[required]) {
    console.error(`missing --${required}`);
    process.exit(2);
  }
}

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "torvane-e2e-keyboard-"));
const artifacts = path.resolve(args.artifacts, "e2e-keyboard");
fs.rmSync(artifacts, { recursive: true, force: true });
fs.mkdirSync(artifacts, { recursive: true });

const failures = [];
const shellQuote = (text) => `'${text.replaceAll("'", "'\\''")}'`;

// xdotool on the private display; the launcher's window is activated first, so the keys reach it.
function xdotool(display, toolArgs) {
  execFileSync("xdotool", toolArgs, { env: { ...process.env, DISPLAY: display }, timeout: 20000, stdio: ["ignore", "pipe", "pipe"] });
}
function launcherWindow(display) {
  const info = execFileSync("xwininfo", ["-name", "Torvane"], { env: { ...process.env, DISPLAY: display }, timeout: 10000, encoding: "utf8" });
  const value = (label) => Number(info.match(new RegExp(`${label}:\\s*(-?\\d+)`))[1]);
  return { id: info.match(/Window id: (0x[0-9a-f]+)/)[1], x: value("Absolute upper-left X"), y: value("Absolute upper-left Y") };
}
function activate(display) {
  const { id } = launcherWindow(display);
  xdotool(display, ["windowactivate", "--sync", String(Number.parseInt(id, 16))]);
  return id;
}

// One request of the page: a key press, typed text or a click, with real X input events.
function perform(request, display) {
  const [what, ...rest] = request.split(" ");
  activate(display);
  if (what === "key") xdotool(display, ["key", "--clearmodifiers", "--delay", "60", ...rest]);
  else if (what === "type") xdotool(display, ["type", "--clearmodifiers", "--delay", "40", Buffer.from(rest[0], "base64").toString("utf8")]);
  else if (what === "click") {
    const window = launcherWindow(display);
    xdotool(display, ["mousemove", "--sync", String(window.x + Number(rest[0])), String(window.y + Number(rest[1])), "click", "1"]);
  }
}

let lastStep = "start";

async function main() {
  lastStep = "demo environment";
  const environment = await demo.start(path.join(scratch, "environment"), {
    signTool: args["sign-tool"],
    accountsProgram: args.accounts,
    gameProgram: args.game,
    password: crypto.randomBytes(9).toString("base64url"),
  });
  lastStep = "X session";
  const display = await startDisplay();
  const pageScript = path.join(scratch, "page.js");
  fs.writeFileSync(
    pageScript,
    `const credentials = ${JSON.stringify({ username: environment.username, password: environment.password })};\n` +
      fs.readFileSync(path.join(here, "e2e_keyboard_page.js"), "utf8"),
  );
  const report = path.join(scratch, "report.json");
  const launcherLog = fs.createWriteStream(path.join(artifacts, "launcher.log"));
  lastStep = "launcher start";
  // On a terminal of its own, so the page's console lines come as the page writes them.
  const launcher = start(
    "script",
    ["--quiet", "--flush", "--return", "--command", `exec ${shellQuote(path.resolve(args.launcher))}`, "/dev/null"],
    { stdio: ["ignore", "pipe", "pipe"], env: { ...process.env, ...environment.env, DISPLAY: display, TORVANE_TEST_PAGE_SCRIPT: pageScript, TORVANE_TEST_REPORT: report } },
    "torvane-launcher",
  );
  launcher.stderr.pipe(launcherLog);
  const ended = () => launcher.exitCode !== null || launcher.signalCode !== null;

  let queue = Promise.resolve();
  readline.createInterface({ input: launcher.stdout }).on("line", (line) => {
    launcherLog.write(`${line}\n`);
    const request = line.match(/torvane-e2e ((?:key|type|click) .+)$/);
    if (request) {
      queue = queue.then(() => {
        lastStep = request[1].startsWith("type") ? "typing" : request[1];
        try {
          perform(request[1].trim(), display);
        } catch (error) {
          failures.push(`${lastStep} could not be sent: ${error.message}`);
        }
      });
    }
  });

  await until(() => fs.existsSync(report) || ended(), 480000, "the page's report").catch((error) => {
    failures.push(`the page did not finish after ${lastStep}: ${error.message}`);
  });
  await queue;
  try {
    execFileSync("import", ["-window", "root", path.join(artifacts, "screen.png")], { env: { ...process.env, DISPLAY: display }, timeout: 20000 });
  } catch (error) {
    failures.push(`the screenshot could not be taken: ${error.message}`);
  }
  if (!fs.existsSync(report)) {
    if (ended()) failures.push(`the launcher ended after ${lastStep} (exit ${launcher.exitCode}, signal ${launcher.signalCode})`);
    return;
  }
  fs.copyFileSync(report, path.join(artifacts, "report.json"));
  const { result, error } = JSON.parse(fs.readFileSync(report, "utf8"));
  if (error !== null || !result) {
    failures.push(`the page script failed: ${JSON.stringify(error)}`);
    return;
  }
  if (result.failure) failures.push(`the page failed: ${result.failure}; rings seen: ${JSON.stringify(result.rings)}`);

  const expected = [
    ["sign-in: the page's own focus on the user name", "username"],
    ["sign-in: the user name after a click into it", "username"],
    ["sign-in: Tab to the password", "password"],
    ["home: the page's own focus on INSTALL after sign-in", "INSTALL"],
    ["downloads: the page's own focus on START DOWNLOAD", "START DOWNLOAD"],
    ["downloads: PAUSE after Enter", "PAUSE"],
    ["downloads: the page's own focus on APPLY UPDATE once the download completes", "APPLY UPDATE"],
    ["mouse: after a click on Home", null],
    ["keyboard: Tab after the click", null],
  ];
  for (const [step, control] of expected) {
    const seen = result.rings.find((r) => r.step === step);
    if (!seen) {
      if (!result.failure) failures.push(`no ring was checked at "${step}"`);
      continue;
    }
    if (control && seen.focused !== control) failures.push(`at "${step}" the focus is on ${seen.focused}, not ${control}`);
    const [style, width] = seen.outline.split(" ");
    const drawn = style === "solid" && Number.parseFloat(width) >= 2;
    if (step.startsWith("mouse:") ? drawn : !drawn) {
      failures.push(`at "${step}" ${seen.focused} ${step.startsWith("mouse:") ? "draws a ring after a click" : "draws no ring"} (outline ${seen.outline})`);
    }
  }
}

const deadline = setTimeout(async () => {
  console.error(`keyboard end-to-end test: overall time limit reached at ${lastStep}`);
  await stopAll();
  await demo.stop();
  process.exit(1);
}, 560000);

try {
  await main();
} catch (error) {
  failures.push(`test aborted at ${lastStep}: ${error.message}`);
} finally {
  await stopAll();
  await demo.stop();
  clearTimeout(deadline);
  fs.rmSync(scratch, { recursive: true, force: true });
}
if (failures.length) {
  console.error(`keyboard end-to-end test failed (artifacts in ${artifacts}):\n- ${failures.join("\n- ")}`);
  process.exit(1);
}
console.log(`keyboard end-to-end test passed; artifacts in ${artifacts}`);
