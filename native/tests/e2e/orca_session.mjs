// Orca, the screen reader, on a private X display and session bus, with what it says read from its
// debug output rather than heard: each utterance is a line "SPEECH OUTPUT: '…'" there. Orca has no
// sound device here and needs none: the speech server is refused its start (SPEECHD_CMD names a
// command that fails), so Orca speaks to no synthesiser and still writes every utterance to its
// debug file. Its preferences, first-start defaults included, live in a folder of the test's own; a
// customisation file there makes the debug file write each line at once, so a wait for an
// utterance sees it as soon as Orca has decided to say it.
import fs from "node:fs";
import path from "node:path";

import { start, until } from "../shell/x_session.mjs";

// An utterance's line: the text in quotes, then the voice it is said in (Orca 48 puts a space
// before the voice's record).
const UTTERANCE = /^\d\d:\d\d:\d\d\.\d+ - SPEECH OUTPUT: '(.*)'(?: voice=\w+)?(?: ?\{.*\})?$/;

// Orca 48's event queue in its debug output: an event's handling begins with the queue's size and
// ends with a line of its own, and each event that comes in is queued with a line. Orca 43 handles
// events as they come and writes none of these.
const EVENT_BEGINS = /^vvvvv START PRIORITY-\d+ OBJECT EVENT .* \(queue size: (\d+)\) vvvvv$/;
const EVENT_ENDS = /^\^\^\^\^\^ FINISHED PRIORITY-\d+ OBJECT EVENT /;
const EVENT_QUEUED = / - EVENT MANAGER: Queued /;

export class OrcaSession {
  #file;
  #read = 0;
  #partial = Buffer.alloc(0);
  #said = [];
  #queueing = false;
  #handling = false;
  #queued = false;

  // Starts Orca on `display` with the session bus at `busAddress`; `folder` holds its preferences
  // and its debug file. Resolves once Orca listens to the accessibility bus.
  static async start({ folder, display, busAddress }) {
    const orca = new OrcaSession();
    const prefs = path.join(folder, "prefs");
    fs.mkdirSync(prefs, { recursive: true });
    fs.writeFileSync(path.join(prefs, "orca-customizations.py"), "from orca import debug\nif debug.debugFile:\n    debug.debugFile.reconfigure(line_buffering=True)\n");
    orca.#file = path.join(folder, "orca-debug.out");
    // Orca refuses to start beside another Orca of the same user, and says so on its output.
    const output = path.join(folder, "orca-output.txt");
    const outputFile = fs.openSync(output, "w");
    const orcaProcess = start(
      "orca",
      ["--user-prefs", prefs, "--debug-file", orca.#file],
      {
        stdio: ["ignore", outputFile, outputFile],
        env: {
          ...process.env,
          DISPLAY: display,
          DBUS_SESSION_BUS_ADDRESS: busAddress,
          HOME: folder,
          XDG_CONFIG_HOME: path.join(folder, "config"),
          XDG_DATA_HOME: path.join(folder, "data"),
          XDG_CACHE_HOME: path.join(folder, "cache"),
          GSETTINGS_BACKEND: "memory",
          SPEECHD_ADDRESS: `unix_socket:${path.join(folder, "no-speech-server")}`,
          SPEECHD_CMD: "/bin/false",
        },
      },
      "orca",
    );
    fs.closeSync(outputFile);
    // Orca 43 says "Starting registry" as it starts listening, Orca 48 "Starting Atspi main event loop".
    const listening = /ORCA: Starting (registry|Atspi main event loop)/;
    await until(() => listening.test(orca.#debugText()) || orcaProcess.exitCode !== null, 60000, "Orca to start listening").catch((error) => {
      throw new Error(`${error.message}; Orca's output: ${fs.readFileSync(output, "utf8").trim().slice(-1000)}; the end of its debug file: ${orca.#debugText().slice(-3000)}`);
    });
    if (orcaProcess.exitCode !== null) throw new Error(`Orca ended with status ${orcaProcess.exitCode}: ${fs.readFileSync(output, "utf8").trim()}`);
    return orca;
  }

  #debugText() {
    try {
      return fs.readFileSync(this.#file, "utf8");
    } catch {
      return "";
    }
  }

  // Every utterance so far, oldest first. The debug file is read on from where the last read
  // ended; a line not yet whole waits for the next read.
  said() {
    let bytes;
    try {
      const handle = fs.openSync(this.#file, "r");
      try {
        const grown = Buffer.alloc(Math.max(0, fs.fstatSync(handle).size - this.#read));
        this.#read += fs.readSync(handle, grown, 0, grown.length, this.#read);
        bytes = Buffer.concat([this.#partial, grown]);
      } finally {
        fs.closeSync(handle);
      }
    } catch {
      return this.#said;
    }
    const end = bytes.lastIndexOf(0x0a) + 1;
    this.#partial = bytes.subarray(end);
    for (const line of bytes.subarray(0, end).toString("utf8").split("\n")) {
      const match = line.match(UTTERANCE);
      if (match) this.#said.push(match[1]);
      const begins = line.match(EVENT_BEGINS);
      if (begins) {
        this.#queueing = true;
        this.#handling = true;
        this.#queued = begins[1] !== "0";
      } else if (EVENT_ENDS.test(line)) this.#handling = false;
      else if (EVENT_QUEUED.test(line)) this.#queued = true;
    }
    return this.#said;
  }

  // Waits up to `ms` until Orca has handled every event it queued. Orca 48 handles the events of
  // higher priority first, so an event still queued (the caret placed in the field the window
  // opens on) may be handled after a newer focus event and take Orca's focus back to its field
  // without a word; the next focus on that field is then not said. A player waits for the screen
  // reader before the next key; the test does so where the order matters. Orca 43 handles events
  // as they come: there is nothing to wait for.
  async settled(ms) {
    const settled = () => {
      this.said();
      return !this.#queueing || (!this.#handling && !this.#queued);
    };
    await until(settled, ms, "Orca to handle the events it queued");
  }

  // How many utterances there are so far: a mark that `heard` counts from.
  mark() {
    return this.said().length;
  }

  // Waits up to `ms` for an utterance after `since` that matches `pattern`; resolves with it.
  async heard(pattern, since, ms, what) {
    return this.#waitFor(() => this.said().slice(since).find((text) => pattern.test(text)), since, ms, what ?? `Orca to say ${pattern}`);
  }

  // Waits up to `ms` for a notification after `since` whose text matches `pattern`: Orca 43 says
  // "notification <text>" as one utterance, Orca 48 "notification" and then the text. Resolves with
  // the notification's text.
  async heardNotification(pattern, since, ms, what) {
    const prefix = "notification ";
    const find = () => {
      const said = this.said().slice(since);
      for (let i = 0; i < said.length; i++) {
        if (said[i].startsWith(prefix) && pattern.test(said[i].slice(prefix.length))) return said[i].slice(prefix.length);
        if (said[i] === "notification" && i + 1 < said.length && pattern.test(said[i + 1])) return said[i + 1];
      }
      return undefined;
    };
    return this.#waitFor(find, since, ms, what ?? `Orca to say the notification ${pattern}`);
  }

  // Waits up to `ms` for `find` to answer; a wait that runs out names what Orca said after `since`.
  #waitFor(find, since, ms, what) {
    return until(find, ms, what).catch((error) => {
      throw new Error(`${error.message}; Orca said since: ${JSON.stringify(this.said().slice(since))}`);
    });
  }

  // Copies the debug output to `file`.
  keep(file) {
    if (fs.existsSync(this.#file)) fs.copyFileSync(this.#file, file);
  }
}
