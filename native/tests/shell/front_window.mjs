// Another application's window in front of the launcher, for the window tests on Wayland: the GTK
// client front_window.py on the session's compositor, driven one command at a time. Every wait is
// bounded.
import fs from "node:fs";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";

import { start, until } from "./x_session.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
export const FRONT_APP_ID = "torvane-test-front";

// Starts the window with `env` (a Wayland client's of `session`, the compositor's listing) and
// resolves once the compositor says it has the focus. `answer(prefix)` waits for the window's next
// line that starts with `prefix` and resolves with the rest of it; `send(command)` writes a command.
export async function startFrontWindow(session, env) {
  const child = start("/usr/bin/python3", [path.join(here, "front_window.py"), "--title", "Front window", "--app-id", FRONT_APP_ID],
    { stdio: ["pipe", "pipe", "inherit"], env }, "front window");
  const lines = [];
  readline.createInterface({ input: child.stdout }).on("line", (line) => lines.push(line));
  const answer = async (prefix) => {
    const line = await until(() => {
      const index = lines.findIndex((text) => text === prefix || text.startsWith(`${prefix} `));
      return index >= 0 ? lines.splice(index, 1)[0] : null;
    }, 15000, `the front window to answer ${prefix}`);
    return line.slice(prefix.length).trim();
  };
  const send = (command) => child.stdin.write(`${command}\n`);
  await answer("ready");
  const mine = () => session.windows().find((w) => w.appId === FRONT_APP_ID);
  await until(() => mine()?.focused, 15000, "the front window to have the focus");
  return { answer, send, window: mine };
}

// A desktop entry in `applications` named `name`.desktop that starts `program` in the test's
// environment `env`, with the startup token the desktop hands the start (DESKTOP_STARTUP_ID, as
// GLib gives it), or with that token as XDG_ACTIVATION_TOKEN when `tokenAs` says so, as KDE Plasma
// hands it. Each start appends its output to `log` and its exit status, one a line, to `statusFile`.
export function installDesktopEntry({ applications, name, program, env, log, statusFile, tokenAs = "DESKTOP_STARTUP_ID" }) {
  const quote = (text) => `'${String(text).replaceAll("'", "'\\''")}'`;
  fs.mkdirSync(applications, { recursive: true });
  const script = path.join(applications, `${name}.sh`);
  const exports = Object.entries(env).filter(([variable]) => /^[A-Za-z_][A-Za-z0-9_]*$/.test(variable))
    .filter(([variable]) => !["DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"].includes(variable))
    .map(([variable, value]) => `export ${variable}=${quote(value)}`);
  const handOver = tokenAs === "XDG_ACTIVATION_TOKEN"
    ? ['[ -n "${DESKTOP_STARTUP_ID:-}" ] && export XDG_ACTIVATION_TOKEN="$DESKTOP_STARTUP_ID"', "unset DESKTOP_STARTUP_ID"] : [];
  fs.writeFileSync(script, ["#!/bin/sh", ...exports, ...handOver, `echo "started with DESKTOP_STARTUP_ID=\${DESKTOP_STARTUP_ID:-} XDG_ACTIVATION_TOKEN=\${XDG_ACTIVATION_TOKEN:-}" >>${quote(log)}`,
    `${quote(program)} >>${quote(log)} 2>&1`, `echo $? >>${quote(statusFile)}`, ""].join("\n"), { mode: 0o755 });
  const entry = path.join(applications, `${name}.desktop`);
  fs.writeFileSync(entry, ["[Desktop Entry]", "Type=Application", "Name=Torvane Preview", `Exec=${script}`, "StartupNotify=true",
    `StartupWMClass=${name}`, ""].join("\n"));
  const statuses = () => (fs.existsSync(statusFile) ? fs.readFileSync(statusFile, "utf8").split("\n").filter(Boolean) : []);
  return { entry, statuses };
}
