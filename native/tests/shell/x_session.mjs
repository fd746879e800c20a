// A private X session for window tests and benchmarks: Xvfb on a display it picks itself, openbox
// on it, and the processes started in it, all stopped by stopAll. Every wait is bounded.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { stopProcessTrees } from "../../../scripts/process-tree.mjs";

export const SCREEN = { width: 1920, height: 1080 };
const started = [];

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function until(check, ms, what) {
  const end = Date.now() + ms;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out after ${ms} ms waiting for ${what}`);
    await sleep(20);
  }
}

const running = (child) => child.exitCode === null && child.signalCode === null;

export function start(command, commandArgs, options, name) {
  const child = spawn(command, commandArgs, options);
  child.on("error", (error) => console.error(`${name}: ${error.message}`));
  started.push(child);
  return child;
}

// Stops one process and every process it started: SIGTERM, then SIGKILL to whatever still runs
// after the limit. Resolves once none of them runs.
export async function stop(child, ms = 5000) {
  await stopProcessTrees(running(child) ? [child.pid] : [], ms);
}

export async function stopAll() {
  for (const child of started.splice(0).reverse()) await stop(child);
}

export function x11(tool, toolArgs, display) {
  return execFileSync(tool, toolArgs, { env: { ...process.env, DISPLAY: display }, timeout: 10000, encoding: "utf8" });
}

// Starts Xvfb and openbox; resolves with the display name once the window manager runs.
export async function startDisplay() {
  const xvfb = start(
    "Xvfb",
    ["-displayfd", "3", "-screen", "0", `${SCREEN.width}x${SCREEN.height}x24`, "-nolisten", "tcp", "-noreset"],
    { stdio: ["ignore", "ignore", "pipe", "pipe"] },
    "Xvfb",
  );
  let number = "";
  xvfb.stdio[3].on("data", (chunk) => (number += chunk.toString()));
  await until(() => number.includes("\n"), 15000, "Xvfb to choose a display");
  const display = `:${number.trim()}`;

  start("openbox", ["--sm-disable"], { stdio: "ignore", env: { ...process.env, DISPLAY: display } }, "openbox");
  await until(
    () => {
      try {
        return /window id/.test(x11("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], display));
      } catch {
        return false;
      }
    },
    15000,
    "openbox to manage the screen",
  );
  return display;
}

// A private session bus; resolves with its address once it listens. The services it starts on
// demand get `env` added to their environment.
export async function startSessionBus(env = {}) {
  const bus = start("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "ignore"], env: { ...process.env, ...env } }, "dbus-daemon");
  let address = "";
  bus.stdout.on("data", (chunk) => (address += chunk.toString()));
  await until(() => address.includes("\n"), 15000, "the session bus to print its address");
  return address.trim();
}

// The top-level windows titled `title` that the window manager manages, and the state it gave each.
export function launcherWindows(display, title) {
  const tree = x11("xwininfo", ["-root", "-tree"], display);
  return [...tree.matchAll(/^\s*(0x[0-9a-f]+) "([^"]*)":/gm)].filter((m) => m[2] === title).map((m) => {
    let state = "";
    try {
      state = x11("xprop", ["-id", m[1], "WM_STATE"], display);
    } catch {
      // a window without WM_STATE is not one the window manager manages
    }
    return { id: m[1], state: (state.match(/window state: (\w+)/) || [])[1] };
  }).filter((w) => w.state !== undefined);
}

// A test's list of failures and its check: a false condition adds `what` (with `detail`, when
// given) to the list; the check returns whether the condition held, so a test can stop early.
export function failureList() {
  const failures = [];
  const check = (condition, what, detail) => {
    if (!condition) failures.push(detail === undefined ? what : `${what}: ${JSON.stringify(detail)}`);
    return Boolean(condition);
  };
  return { failures, check };
}

// A test's options, given as --NAME VALUE pairs: the process ends with status 2 when one of
// `required` is missing.
function testArguments(required) {
  const args = Object.fromEntries(
    process.argv.slice(2).reduce((pairs, value, index, all) => (index % 2 === 0 ? [...pairs, [value.slice(2), all[index + 1]]] : pairs), []),
  );
  for (const option of required) {
    if (!args[option]) {
      console.error(`missing --${option}`);
      process.exit(2);
    }
  }
  return args;
}

// What a window test starts from: its options (by default --launcher PATH --page-script PATH
// --artifacts DIR), a fresh scratch folder named after `scratchName`, its folder `artifactsName`
// in the artifacts folder, and its list of failures with the check that adds to it.
export function windowTestSetup(scratchName, artifactsName, required = ["launcher", "page-script", "artifacts"]) {
  const args = testArguments(required);
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), `torvane-${scratchName}-`));
  const artifacts = path.resolve(args.artifacts, artifactsName);
  fs.mkdirSync(artifacts, { recursive: true });
  return { args, scratch, artifacts, ...failureList() };
}

// Runs a window test's body within the time limit, stops everything it started, removes its
// scratch folder and ends the process: status 1 with the failures it collected, else 0. `settle`
// is awaited before the processes are stopped and `stopAlso` after, on failure and at the time
// limit too; `where` names the step the test had reached, for the messages of an aborted run.
export async function runWindowTest(name, { failures, scratch, artifacts, limitMs, settle, stopAlso, where }, body) {
  const at = () => (where ? ` at ${where()}` : "");
  const stopEverything = async () => {
    await stopAll();
    await stopAlso?.();
  };
  const deadline = setTimeout(async () => {
    console.error(`${name}: overall time limit reached${at()}`);
    await stopEverything();
    process.exit(1);
  }, limitMs);
  try {
    await body();
  } catch (error) {
    failures.push(`test aborted${at()}: ${error.message}`);
  } finally {
    await settle?.();
    await stopEverything();
    clearTimeout(deadline);
    fs.rmSync(scratch, { recursive: true, force: true });
  }
  if (failures.length) {
    console.error(`${name} failed (artifacts in ${artifacts}):\n- ${failures.join("\n- ")}`);
    process.exit(1);
  }
  console.log(`${name} passed; artifacts in ${artifacts}`);
}
