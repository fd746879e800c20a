// Private Wayland sessions for window tests, each in a folder of its own that is removed when the
// process ends, with what the compositor says of its windows. Two compositors Debian ships that run
// headless:
// - sway on wlroots' headless backend with the pixman renderer (no GPU, no input devices), read
//   through `swaymsg -t get_tree`. Sway refuses to run as root, so under root it runs as "nobody";
// - GNOME Shell with `--headless` and a virtual monitor, on a session bus of its own and a bus
//   standing in for the system bus (it asks there for the login manager), read through its Eval
//   call, which only its unsafe mode answers; it starts in its overview, which is closed first;
// - KWin on its virtual backend, on a session bus of its own, read through a KWin script loaded
//   over its Scripting interface that prints the windows to KWin's log.
// The clients (the launcher, the game) stay the caller's and reach the compositor by the socket's
// full path, as they do from a demo or a test that keeps its own runtime folder. Every window is
// listed as { appId, name, rect, visible, focused, minimized, attention } (and sway's border). Every
// wait is bounded.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { start, startSessionBus, until } from "./x_session.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));

const NOBODY = { uid: 65534, gid: 65534 };

function sessionFolder() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "torvane-wayland-"));
  process.on("exit", () => fs.rmSync(folder, { recursive: true, force: true }));
  const runtime = path.join(folder, "run");
  fs.mkdirSync(runtime, { mode: 0o700 });
  return { folder, runtime };
}

const waylandSocket = (runtime) => fs.readdirSync(runtime).find((name) => name.startsWith("wayland-") && !name.endsWith(".lock"));

// What a Wayland client of the compositor listening on `socket` needs. GDK_BACKEND keeps GTK from
// falling back to an X display when it cannot reach the compositor.
const clientEnvironment = (socket) => ({ WAYLAND_DISPLAY: socket, GDK_BACKEND: "wayland", DISPLAY: "" });

// Starts sway with one output of `width` x `height`. Windows whose app_id matches the pattern
// `floating` float, as on a desktop that stacks windows, so they keep the size they ask for instead
// of being tiled.
// Resolves with the session's `clientEnv` (what a Wayland client of it needs), `tree`, `windows`
// and `screenshot`.
export async function startSway({ width, height, floating }) {
  const { folder, runtime } = sessionFolder();
  const config = path.join(folder, "config");
  fs.writeFileSync(
    config,
    [
      "xwayland disable",
      `output HEADLESS-1 mode ${width}x${height}`,
      // A window that does not draw its own decorations gets sway's title bar: a server-side
      // title bar shows as the border "normal", a client-side one as "csd".
      "default_border normal",
      "default_floating_border normal",
      "focus_on_window_activation focus",
      `for_window [app_id="${floating}"] floating enable`,
      "",
    ].join("\n"),
  );
  const asRoot = process.getuid() === 0;
  if (asRoot) for (const file of [folder, runtime, config]) fs.chownSync(file, NOBODY.uid, NOBODY.gid);
  const command = asRoot ? ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "sway"] : ["sway"];
  const log = fs.openSync(path.join(folder, "sway.log"), "w");
  start(command[0], [...command.slice(1), "-c", config], {
    stdio: ["ignore", log, log],
    env: {
      PATH: process.env.PATH,
      HOME: folder,
      XDG_RUNTIME_DIR: runtime,
      WLR_BACKENDS: "headless",
      WLR_RENDERER: "pixman",
      WLR_LIBINPUT_NO_DEVICES: "1",
    },
  }, "sway");

  const named = (prefix) => fs.readdirSync(runtime).find((name) => name.startsWith(prefix) && !name.endsWith(".lock"));
  const swaymsg = (...args) =>
    execFileSync("swaymsg", ["-s", path.join(runtime, named("sway-ipc.")), "-r", ...args], { timeout: 10000, encoding: "utf8" });
  await until(() => {
    try {
      return named("wayland-") && named("sway-ipc.") && JSON.parse(swaymsg("-t", "get_outputs")).length > 0;
    } catch {
      return false;
    }
  }, 30000, "sway to listen").catch((error) => {
    throw new Error(`${error.message}: ${fs.readFileSync(path.join(folder, "sway.log"), "utf8").slice(-2000)}`);
  });
  const clientEnv = clientEnvironment(path.join(runtime, waylandSocket(runtime)));

  const tree = () => JSON.parse(swaymsg("-t", "get_tree"));
  // The application windows in the tree, each with its app_id, title, rectangle, border and whether
  // it is visible and focused.
  const windows = () => {
    const found = [];
    const walk = (node) => {
      if ((node.type === "con" || node.type === "floating_con") && node.pid) {
        const { app_id: appId, name, rect, border, visible, focused, urgent } = node;
        found.push({ appId, name, rect, border, visible, focused, minimized: false, attention: urgent });
      }
      for (const child of [...(node.nodes ?? []), ...(node.floating_nodes ?? [])]) walk(child);
    };
    walk(tree());
    return found;
  };
  const screenshot = (file) => execFileSync("grim", [file], { env: { ...process.env, ...clientEnv }, timeout: 20000 });
  return { name: "sway", clientEnv, windows, screenshot, log: path.join(folder, "sway.log") };
}

// The windows as GNOME Shell lists them, in the form above.
const GNOME_WINDOWS = `JSON.stringify(global.display.list_all_windows()
  .filter((w) => w.get_window_type() === Meta.WindowType.NORMAL)
  .map((w) => { const r = w.get_frame_rect(); return { appId: w.get_wm_class(), name: w.get_title(),
    rect: { x: r.x, y: r.y, width: r.width, height: r.height }, visible: w.showing_on_its_workspace(),
    focused: w.has_focus(), minimized: w.minimized, attention: w.demands_attention }; }))`;

// Starts GNOME Shell with one virtual monitor of `width` x `height` and the desktop entries under
// `dataHome`/applications. Its `shell(code)` runs JavaScript in the shell and gives the value of
// `code` (which must give JSON text).
export async function startGnomeShell({ width, height, dataHome }) {
  const { folder, runtime } = sessionFolder();
  const sessionBus = await startSessionBus();
  const systemBus = await startSessionBus();
  const log = fs.openSync(path.join(folder, "gnome-shell.log"), "w");
  start("gnome-shell", ["--headless", "--wayland", "--no-x11", "--unsafe-mode", "--virtual-monitor", `${width}x${height}`], {
    stdio: ["ignore", log, log],
    env: {
      PATH: process.env.PATH, HOME: folder, XDG_RUNTIME_DIR: runtime, XDG_DATA_HOME: dataHome ?? path.join(folder, "data"),
      DBUS_SESSION_BUS_ADDRESS: sessionBus, DBUS_SYSTEM_BUS_ADDRESS: systemBus,
    },
  }, "gnome-shell");

  const call = (method, ...args) =>
    execFileSync("dbus-send", ["--session", "--print-reply", "--dest=org.gnome.Shell", ...args.slice(0, 1), method, ...args.slice(1)], {
      env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: sessionBus }, timeout: 10000, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"],
    });
  // dbus-send prints the answer's text unescaped, between the first and the last quote.
  const shell = (code) => {
    const reply = call("org.gnome.Shell.Eval", "/org/gnome/Shell", `string:${code}`);
    if (!/boolean true/.test(reply)) throw new Error(`GNOME Shell refused to run ${code}: ${reply}`);
    return JSON.parse(JSON.parse(reply.slice(reply.indexOf('"') + 1, reply.lastIndexOf('"'))));
  };
  await until(() => {
    try {
      return waylandSocket(runtime) && shell("JSON.stringify(!Main.layoutManager._startingUp)");
    } catch {
      return false;
    }
  }, 90000, "GNOME Shell to run").catch((error) => {
    throw new Error(`${error.message}: ${fs.readFileSync(path.join(folder, "gnome-shell.log"), "utf8").slice(-2000)}`);
  });
  shell("Main.overview.hide(); JSON.stringify(true)");
  await until(() => shell("JSON.stringify(!Main.overview.visible && !Main.overview.animationInProgress)"), 30000, "the overview to close");
  const windows = () => shell(GNOME_WINDOWS);
  const screenshot = (file) => call("org.gnome.Shell.Screenshot.Screenshot", "/org/gnome/Shell/Screenshot", "boolean:false", "boolean:false", `string:${file}`);
  // The headless shell has no input device. `addKeyboard` gives its seat a virtual keyboard, so the
  // focused window gets the keyboard's focus; `pressKey` presses and releases Return on it, a
  // player's key press the compositor counts as the user's, with the time of now.
  const addKeyboard = () => shell(`const { Clutter } = imports.gi; globalThis.torvaneKeyboard ??= Clutter.get_default_backend()
    .get_default_seat().create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE); JSON.stringify(true)`);
  const pressKey = () => shell(`const { Clutter, GLib } = imports.gi; const time = GLib.get_monotonic_time();
    globalThis.torvaneKeyboard.notify_keyval(time, Clutter.KEY_Return, Clutter.KeyState.PRESSED);
    globalThis.torvaneKeyboard.notify_keyval(time + 1000, Clutter.KEY_Return, Clutter.KeyState.RELEASED); JSON.stringify(true)`);
  return { name: "gnome-shell", clientEnv: clientEnvironment(path.join(runtime, waylandSocket(runtime))), windows, screenshot, shell,
    addKeyboard, pressKey, log: path.join(folder, "gnome-shell.log") };
}

// The windows as a KWin script prints them to KWin's log, on one line after `marker`, in the form
// above. A window KWin decorates has a frame larger than the client's buffer: it shows with sway's
// border "normal", one that draws its own decorations with "csd".
// KWin 6 names the list windowList, KWin 5 clientList.
const kwinWindowsScript = (marker) => `print("${marker}" + JSON.stringify((workspace.windowList ? workspace.windowList() : workspace.clientList())
  .filter((w) => w.normalWindow)
  .map((w) => { const r = w.frameGeometry; const b = w.bufferGeometry; return { appId: w.desktopFileName, name: w.caption,
    rect: { x: r.x, y: r.y, width: r.width, height: r.height },
    border: r.x === b.x && r.y === b.y && r.width === b.width && r.height === b.height ? "csd" : "normal",
    visible: !w.minimized && !w.hidden, focused: w.active, minimized: w.minimized, attention: w.demandsAttention }; })));
`;

const sleepHere = (ms) => Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);

// Starts KWin with one virtual output of `width` x `height`. kwin_wayland carries a file
// capability (CAP_SYS_RESOURCE) that the kernel refuses to grant where the bounding set lacks it,
// as in a container, and then refuses to run it: a copy without it runs the same everywhere.
export async function startKWin({ width, height }) {
  const { folder, runtime } = sessionFolder();
  const sessionBus = await startSessionBus();
  const installed = process.env.PATH.split(":").map((dir) => path.join(dir, "kwin_wayland")).find((file) => fs.existsSync(file));
  if (!installed) throw new Error("kwin_wayland is not on PATH");
  const kwin = path.join(folder, "kwin_wayland");
  fs.copyFileSync(installed, kwin);
  const logFile = path.join(folder, "kwin.log");
  const log = fs.openSync(logFile, "w");
  start(kwin, ["--virtual", "--width", String(width), "--height", String(height), "--socket", "wayland-kwin", "--no-lockscreen",
    "--no-global-shortcuts", "--no-kactivities"], {
    stdio: ["ignore", log, log],
    env: {
      PATH: process.env.PATH, HOME: folder, XDG_RUNTIME_DIR: runtime, DBUS_SESSION_BUS_ADDRESS: sessionBus,
      XDG_CONFIG_HOME: path.join(folder, "config"), XDG_DATA_HOME: path.join(folder, "data"),
      // what a script prints goes to the log
      QT_LOGGING_RULES: "kwin_scripting.debug=true",
      // screenshots for any caller; KWin's temporary files in the session's folder
      KWIN_SCREENSHOT_NO_PERMISSION_CHECKS: "1", TMPDIR: folder,
    },
  }, "kwin");

  const call = (objectPath, method, ...args) =>
    execFileSync("dbus-send", ["--session", "--print-reply=literal", "--dest=org.kde.KWin", objectPath, method, ...args], {
      env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: sessionBus }, timeout: 10000, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"],
    });
  let queries = 0;
  // Loads, runs and unloads a script that prints the windows; waits for its line in the log.
  const windows = () => {
    const marker = `torvane-windows-${++queries}: `;
    const script = path.join(folder, `windows-${queries}.js`);
    fs.writeFileSync(script, kwinWindowsScript(marker));
    const id = call("/Scripting", "org.kde.kwin.Scripting.loadScript", `string:${script}`, `string:torvane-windows-${queries}`).trim().split(/\s+/).pop();
    // A loaded script's object: /Scripting/Script<id> in KWin 6, /<id> in KWin 5.
    try {
      call(`/Scripting/Script${id}`, "org.kde.kwin.Script.run");
    } catch {
      call(`/${id}`, "org.kde.kwin.Script.run");
    }
    const end = Date.now() + 10000;
    try {
      for (;;) {
        const line = fs.readFileSync(logFile, "utf8").split("\n").find((text) => text.includes(marker));
        if (line) return JSON.parse(line.slice(line.indexOf(marker) + marker.length));
        if (Date.now() > end) throw new Error(`KWin's script printed no windows: ${fs.readFileSync(logFile, "utf8").slice(-2000)}`);
        sleepHere(20);
      }
    } finally {
      call("/Scripting", "org.kde.kwin.Scripting.unloadScript", `string:torvane-windows-${queries}`);
      fs.rmSync(script, { force: true });
    }
  };
  await until(() => {
    try {
      return waylandSocket(runtime) && call("/Scripting", "org.freedesktop.DBus.Peer.Ping") !== null;
    } catch {
      return false;
    }
  }, 60000, "KWin to run").catch((error) => {
    throw new Error(`${error.message}: ${fs.readFileSync(logFile, "utf8").slice(-2000)}`);
  });
  // KWin's screenshots come from its screenshot effect, which needs OpenGL compositing: KWin 6 with
  // no render node to draw on composites with QPainter and has no screenshots (`screenshot` null).
  const supported = await until(() => {
    try {
      return call("/Effects", "org.kde.kwin.Effects.isEffectSupported", "string:screenshot");
    } catch {
      return null; // the effects' object comes once compositing has started
    }
  }, 30000, "KWin's effects");
  const screenshots = supported.includes("true");
  const screenshot = !screenshots ? null : (file) => execFileSync("/usr/bin/python3", [path.join(here, "kwin_screenshot.py"), file], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: sessionBus }, timeout: 30000, stdio: ["ignore", "pipe", "pipe"],
  });
  return { name: "kwin", clientEnv: clientEnvironment(path.join(runtime, waylandSocket(runtime))), windows, screenshot, log: logFile };
}

// The number of colours in the part `rect` of the image `file`: a window that has drawn its page
// has far more than the flat colour of one that has not.
export function colours(file, rect) {
  const crop = `${rect.width}x${rect.height}+${rect.x}+${rect.y}`;
  return Number(execFileSync("convert", [file, "-crop", crop, "+repage", "-format", "%k", "info:"], { timeout: 20000, encoding: "utf8" }));
}
