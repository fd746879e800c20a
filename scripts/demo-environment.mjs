// A local world for a test build of the launcher: a certificate authority and a 127.0.0.1 server
// certificate, a freshly made release signing key with a trust file naming it, a signed release of
// the demo game served by nginx, and the demo account service with one account. Everything listens
// on 127.0.0.1 on free ports; stop() ends what start() began. Keys are made here on the spot and
// the private signing key is removed once the release is signed.
//
//   node scripts/demo-environment.mjs start FOLDER [--build DIR] [--password TEXT]
//                                 [--sign-tool PATH] [--accounts PATH] [--game PATH]
//       writes FOLDER/env ("export NAME=value" lines for the launcher) and FOLDER/pids
//   node scripts/demo-environment.mjs stop FOLDER
import { execFileSync, spawn } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { stopProcessTrees } from "./process-tree.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");

export const USERNAME = "demo";
export const PREVIEW_KEY_ID = "vfbzvdg-duwdzcdf-0023-47103603";
const STABLE_KEY_IDS = ["ldqfljj-sloskma-3292-74", "vlqywcw-kcxgxvv-4108-96"];
export const GAME_PROFILE = "-fishnetClient -blockHeightfieldNetworked=playtest_arena_16_forest -blockHeightfieldReviewLevel=10";
export const EXECUTABLE = "Torvane.x86_64";
const REALTIME_HOST = "127.0.0.1";
const VERSION = "2.0";
const HOUR = 3600 * 1000;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function until(check, ms, what) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`demo environment: timed out after ${ms} ms waiting for ${what}`);
    await sleep(25);
  }
}

function run(tool, args, options = {}) {
  return execFileSync(tool, args, { stdio: ["ignore", "pipe", "pipe"], timeout: 30000, ...options });
}

const utcText = (ms) => new Date(ms).toISOString().replace(/\.\d{3}Z$/, "Z");
const sha256 = (bytes) => crypto.createHash("sha256").update(bytes).digest("hex");

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function accepts(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: "127.0.0.1", port });
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

// The CA and a server certificate for 127.0.0.1, valid two days.
function makeCertificates(folder) {
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(
    path.join(folder, "server.ext"),
    "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n",
  );
  const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"];
  const at = { cwd: folder };
  run("openssl", ["req", "-x509", ...ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Torvane Demo CA",
    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"], at);
  run("openssl", ["req", ...ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"], at);
  run("openssl", ["x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
    "-out", "server.pem", "-days", "2", "-extfile", "server.ext"], at);
  // Nothing more is signed with the CA key.
  fs.rmSync(path.join(folder, "ca.key"));
  return { ca: path.join(folder, "ca.pem"), cert: path.join(folder, "server.pem"), key: path.join(folder, "server.key") };
}

// A new Ed25519 key: its PEM file and the Base64 of its raw 32-byte public key.
function makeSigningKey(file) {
  run("openssl", ["genpkey", "-algorithm", "ed25519", "-out", file]);
  fs.chmodSync(file, 0o600);
  const der = run("openssl", ["pkey", "-in", file, "-pubout", "-outform", "DER"]);
  return der.subarray(der.length - 32).toString("base64");
}

function writeTrustFile(file, previewPublicKey, folder) {
  const throwaway = (name) => {
    const pem = path.join(folder, `${name}.pem`);
    const key = makeSigningKey(pem);
    fs.rmSync(pem);
    return key;
  };
  const zeros = "0".repeat(64);
  const trust = {
    preview: { publicKeys: { [PREVIEW_KEY_ID]: previewPublicKey }, ledgerDigest: zeros },
    stable: { publicKeys: Object.fromEntries(STABLE_KEY_IDS.map((id, i) => [id, throwaway(`stable-${i}`)])), ledgerDigest: zeros },
  };
  fs.writeFileSync(file, JSON.stringify(trust));
}

// The game files of the demo release: the game itself and data packs, one of them large enough for
// the download to show its progress, and `packs.count` more (none by default) of `packs.bytes` each,
// or of `packs.minBytes` to `packs.maxBytes` at random, named by `packs.name(i)` (else
// "data/packs/packNNNN.pak"), each written as it is made so that a large release never sits in
// memory whole.
function writeGameFiles(filesFolder, gameProgram, largeBytes, packs = { count: 0, bytes: 0 }) {
  const write = (name, bytes) => {
    const file = path.join(filesFolder, name);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, bytes);
    return { path: name, sha256: sha256(bytes), size: bytes.length, url: `files/${name}` };
  };
  const entries = [
    [EXECUTABLE, fs.readFileSync(gameProgram)],
    ["data/readme.txt", Buffer.from("Torvane demo release: local data packs for the launcher's demo.\n")],
    ["data/config.json", Buffer.from(JSON.stringify({ world: "playtest_arena_16_forest", demo: true }) + "\n")],
    ["data/world.pak", crypto.randomBytes(largeBytes)],
  ].map(([name, bytes]) => write(name, bytes));
  const packName = packs.name ?? ((i) => `data/packs/pack${String(i).padStart(4, "0")}.pak`);
  const packBytes = packs.minBytes === undefined ? () => packs.bytes
    : () => packs.minBytes + crypto.randomInt(packs.maxBytes - packs.minBytes + 1);
  for (let i = 0; i < packs.count; i++) entries.push(write(packName(i), crypto.randomBytes(packBytes())));
  // The manifest lists its files in ordinal order of their paths.
  entries.sort((a, b) => Buffer.compare(Buffer.from(a.path), Buffer.from(b.path)));
  return entries;
}

// The latest-release record, in the order of its fields in the signed document.
function latestRecord({ now, backendUrl, totalSize }) {
  return {
    schemaVersion: 1,
    manifestType: "latest",
    keyId: PREVIEW_KEY_ID,
    channel: "preview",
    environment: "staging",
    version: VERSION,
    releaseSequence: 5,
    minimumClientReleaseSequence: 1,
    createdAtUtc: utcText(now - HOUR),
    expiresAtUtc: utcText(now + 7 * 24 * HOUR),
    minimumLauncherVersion: "1.0.1",
    protocolVersion: 1,
    minimumProtocolVersion: 1,
    contentVersion: 1,
    minimumContentVersion: 1,
    clientArchive: `client/torvane-${VERSION}.zip`,
    clientSha256: sha256("client"),
    clientSize: 100,
    fileManifest: `releases/client-files-${VERSION}.json`,
    fileManifestSha256: "",
    fileManifestSize: 0,
    clientFilesTotalSize: totalSize,
    launcherArchive: "https://downloads.torvane.example/launcher/torvane-launcher-1.0.1.zip",
    launcherSha256: sha256("launcher"),
    launcherSize: 200,
    launcherExeSha256: sha256("launcher exe"),
    executable: EXECUTABLE,
    backendUrl,
    fishnetAddress: REALTIME_HOST,
    fishnetPort: 7770,
    arguments: GAME_PROFILE,
    patchNotes: `notes/${VERSION}.html`,
  };
}

function filesRecord(latest, entries) {
  const record = { schemaVersion: 1, manifestType: "client-files" };
  for (const key of ["keyId", "channel", "environment", "version", "releaseSequence", "createdAtUtc", "expiresAtUtc", "protocolVersion", "contentVersion"]) {
    record[key] = latest[key];
  }
  record.basePath = "files";
  record.totalSize = entries.reduce((sum, entry) => sum + entry.size, 0);
  record.files = entries;
  return record;
}

function sign(signTool, key, record, context, signedFile, document) {
  const recordFile = `${document}.record`;
  fs.writeFileSync(recordFile, JSON.stringify(record));
  run(signTool, ["--record", recordFile, "--key", key, "--key-id", PREVIEW_KEY_ID, "--context", context,
    "--signed-file", signedFile, "--document", document, "--signature", `${document}.sig`]);
  fs.rmSync(recordFile);
  return fs.readFileSync(document);
}

// Signs and lays out the release where the preview channel is served: latest.json(.sig),
// releases/client-files-<version>.json(.sig) and files/.
function publishRelease({ channelFolder, signTool, key, gameProgram, largeBytes, packs, backendUrl }) {
  const entries = writeGameFiles(path.join(channelFolder, "files"), gameProgram, largeBytes, packs);
  const latest = latestRecord({ now: Date.now(), backendUrl, totalSize: entries.reduce((sum, e) => sum + e.size, 0) });
  fs.mkdirSync(path.join(channelFolder, "releases"), { recursive: true });
  const filesDocument = sign(signTool, key, filesRecord(latest, entries), "client-files", `client-files-${VERSION}.json`,
    path.join(channelFolder, latest.fileManifest));
  latest.fileManifestSha256 = sha256(filesDocument);
  latest.fileManifestSize = filesDocument.length;
  sign(signTool, key, latest, "latest", "latest.json", path.join(channelFolder, "latest.json"));
  return { version: VERSION, files: entries };
}

function nginxConfig(work, site, port, tls, rate) {
  const temp = (name) => `${name}_temp_path ${work}/temp/${name};`;
  return `daemon off;
master_process off;
error_log ${work}/error.log;
pid ${work}/nginx.pid;
events { worker_connections 64; }
http {
  access_log off;
  ${["client_body", "proxy", "fastcgi", "uwsgi", "scgi"].map(temp).join("\n  ")}
  default_type application/octet-stream;
  types { application/json json; }
  server {
    listen 127.0.0.1:${port} ssl;
    ssl_certificate ${tls.cert};
    ssl_certificate_key ${tls.key};
    root ${site};
    # Game files come at a player's pace, so a download shows its progress for a few seconds.
    location /preview/files/ { limit_rate ${rate}; }
  }
}
`;
}

function programPaths(options) {
  const build = path.resolve(options.build ?? process.env.TORVANE_DEMO_BUILD_DIR ?? path.join(root, "build-demo"));
  return {
    signTool: options.signTool ?? path.join(build, "tools", "torvane-release-sign"),
    accountsProgram: options.accountsProgram ?? path.join(build, "demo", "torvane-demo-accounts"),
    gameProgram: options.gameProgram ?? path.join(build, "demo", "torvane-demo-game"),
  };
}

let current = null;

function launch(command, args, logFile, detached) {
  const out = fs.openSync(logFile, "a");
  const child = spawn(command, args, { stdio: ["ignore", out, out], detached });
  fs.closeSync(out);
  child.on("error", () => undefined);
  if (detached) child.unref();
  return child;
}

// Starts the environment in `folder` (made if missing). Options: build (the build folder with the
// signing tool and the demo programs), signTool, accountsProgram, gameProgram (paths that override
// it), password (else TORVANE_DEMO_PASSWORD, else a new one), largeFileBytes (64 MiB), packs (further
// data packs: { count, bytes } or { count, minBytes, maxBytes, name }, none by default), rate (nginx's
// limit_rate for game files, "16m"), detached (children outlive this process, for the CLI).
// Resolves with { env, username, password, pids, release, folder }.
export async function start(folder, options = {}) {
  if (current) throw new Error("demo environment: already started");
  folder = path.resolve(folder);
  fs.mkdirSync(folder, { recursive: true });
  const { signTool, accountsProgram, gameProgram } = programPaths(options);
  for (const [what, file] of [["the release signing tool", signTool], ["the demo account service", accountsProgram], ["the demo game", gameProgram]]) {
    if (!fs.existsSync(file)) throw new Error(`demo environment: ${what} is missing: ${file}`);
  }
  // Every child is written to the pids file as soon as it starts, so that `stop FOLDER` finds it
  // even when this process is killed half-way through.
  const children = [];
  const pidsFile = path.join(folder, "pids");
  fs.writeFileSync(pidsFile, "");
  const started = (child) => {
    children.push(child);
    if (child.pid) fs.appendFileSync(pidsFile, `${child.pid}\n`);
  };
  current = { children, folder };
  try {
    const tls = makeCertificates(path.join(folder, "pki"));
    const password = options.password ?? process.env.TORVANE_DEMO_PASSWORD ?? crypto.randomBytes(9).toString("base64url");
    const passwordFile = path.join(folder, "password");
    fs.writeFileSync(passwordFile, `${password}\n`, { mode: 0o600 });

    // The account service first: the release names its origin as the backend.
    const portFile = path.join(folder, "accounts.port");
    fs.rmSync(portFile, { force: true });
    const accounts = launch(accountsProgram, ["--cert", tls.cert, "--key", tls.key, "--port-file", portFile, "--username", USERNAME,
      "--password-file", passwordFile], path.join(folder, "accounts.log"), options.detached);
    started(accounts);
    const accountsPort = await until(() => {
      if (accounts.exitCode !== null) throw new Error(`demo environment: the account service stopped: ${fs.readFileSync(path.join(folder, "accounts.log"), "utf8")}`);
      const text = fs.existsSync(portFile) ? fs.readFileSync(portFile, "utf8").trim() : "";
      return /^\d+$/.test(text) ? Number(text) : 0;
    }, 15000, "the account service's port");
    const accountService = `https://127.0.0.1:${accountsPort}`;

    const keys = path.join(folder, "keys");
    fs.mkdirSync(keys, { recursive: true, mode: 0o700 });
    const signingKey = path.join(keys, "preview.pem");
    const trustFile = path.join(folder, "trust.json");
    writeTrustFile(trustFile, makeSigningKey(signingKey), keys);
    const site = path.join(folder, "site");
    const release = publishRelease({
      channelFolder: path.join(site, "preview"),
      signTool,
      key: signingKey,
      gameProgram,
      largeBytes: options.largeFileBytes ?? 64 * 1024 * 1024,
      packs: options.packs,
      backendUrl: accountService,
    });
    fs.rmSync(signingKey);
    fs.chmodSync(path.join(site, "preview", "files", EXECUTABLE), 0o755);

    const nginxWork = path.join(folder, "nginx");
    fs.mkdirSync(path.join(nginxWork, "temp"), { recursive: true });
    const nginxPort = await freePort();
    fs.writeFileSync(path.join(nginxWork, "nginx.conf"), nginxConfig(nginxWork, site, nginxPort, tls, options.rate ?? "16m"));
    const nginx = launch("/usr/sbin/nginx", ["-p", nginxWork, "-c", path.join(nginxWork, "nginx.conf")], path.join(nginxWork, "out.log"),
      options.detached);
    started(nginx);
    await until(async () => {
      if (nginx.exitCode !== null) throw new Error(`demo environment: nginx stopped: ${fs.readFileSync(path.join(nginxWork, "error.log"), "utf8")}`);
      return accepts(nginxPort);
    }, 15000, "nginx to listen");

    const runtime = path.join(folder, "run");
    fs.mkdirSync(runtime, { recursive: true, mode: 0o700 });
    fs.chmodSync(runtime, 0o700);
    const env = {
      TORVANE_TEST_ACCOUNT_SERVICE: accountService,
      TORVANE_TEST_RELEASE_HOST: `https://127.0.0.1:${nginxPort}`,
      TORVANE_TEST_REALTIME_HOST: REALTIME_HOST,
      TORVANE_TEST_CA_FILE: tls.ca,
      TORVANE_TEST_TRUST_FILE: trustFile,
      XDG_DATA_HOME: path.join(folder, "data"),
      XDG_RUNTIME_DIR: runtime,
    };
    fs.mkdirSync(env.XDG_DATA_HOME, { recursive: true });
    const quote = (value) => `'${String(value).replaceAll("'", "'\\''")}'`;
    fs.writeFileSync(path.join(folder, "env"), Object.entries(env).map(([name, value]) => `export ${name}=${quote(value)}\n`).join(""));
    const pids = children.map((child) => child.pid);
    return { env, username: USERNAME, password, pids, release, folder };
  } catch (error) {
    await stop();
    throw error;
  }
}

// Stops what start() began in this process, or, given a folder, the processes its pids file names.
export async function stop(folder) {
  if (folder !== undefined) {
    const file = path.join(path.resolve(folder), "pids");
    if (!fs.existsSync(file)) return;
    const pids = fs.readFileSync(file, "utf8").split("\n").filter(Boolean).map(Number);
    await stopProcessTrees(pids);
    fs.rmSync(file);
    return;
  }
  if (!current) return;
  const { children } = current;
  current = null;
  await stopProcessTrees(children.filter((child) => child.exitCode === null && child.signalCode === null).map((child) => child.pid).reverse());
}

async function cli(argv) {
  const [command, folder, ...rest] = argv;
  const flags = Object.fromEntries(rest.reduce((pairs, value, i, all) => (i % 2 === 0 ? [...pairs, [value.replace(/^--/, ""), all[i + 1]]] : pairs), []));
  if (!folder || !["start", "stop"].includes(command)) {
    console.error("usage: node scripts/demo-environment.mjs start FOLDER [--build DIR] [--password TEXT] [--sign-tool PATH] [--accounts PATH] [--game PATH] | stop FOLDER");
    return 2;
  }
  if (command === "stop") {
    await stop(folder);
    return 0;
  }
  const started = await start(folder, {
    build: flags.build, signTool: flags["sign-tool"], accountsProgram: flags.accounts, gameProgram: flags.game, password: flags.password,
    detached: true,
  });
  console.log(`Demo environment in ${started.folder}: release ${started.release.version} at ${started.env.TORVANE_TEST_RELEASE_HOST}/preview/, ` +
    `account service at ${started.env.TORVANE_TEST_ACCOUNT_SERVICE}.`);
  console.log(`Demo account: username "${started.username}", password "${started.password}".`);
  console.log(`Launcher environment: source ${path.join(started.folder, "env")}; stop with: node scripts/demo-environment.mjs stop ${started.folder}`);
  return 0;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  cli(process.argv.slice(2)).then(
    (code) => process.exit(code),
    (error) => {
      console.error(error.message);
      process.exit(1);
    },
  );
}
