// Serves the built page from dist/ on the loopback address the way the launcher's shell does:
// any path that names no file gets the start page, and the start page carries the launcher's
// content security policy with the bundle's hash added to script-src.
import { createHash } from "node:crypto";
import { readFile } from "node:fs/promises";
import { createServer, type Server } from "node:http";
import { join, normalize } from "node:path";

export const BASE_POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; media-src 'self'; connect-src 'none'; object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'";

const MEDIA_TYPES: Record<string, string> = {
  ".html": "text/html",
  ".css": "text/css",
  ".js": "text/javascript",
};

export type PageServer = { url: string; policy: string; close: () => Promise<void> };

async function pagePolicy(dist: string, startPage: string): Promise<string> {
  const bundle = /<script type="module" crossorigin src="\/(assets\/index-[\w-]+\.js)"><\/script>/.exec(startPage);
  if (!bundle) throw new Error("the start page names no script bundle");
  const digest = createHash("sha256").update(await readFile(join(dist, bundle[1]))).digest("base64");
  return BASE_POLICY.replace("script-src 'self'", `script-src 'self' 'sha256-${digest}'`);
}

export async function startPageServer(dist: string): Promise<PageServer> {
  const startPage = await readFile(join(dist, "index.html"), "utf8");
  const policy = await pagePolicy(dist, startPage);
  const server: Server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? "/", "http://127.0.0.1").pathname);
    const relative = normalize(path).replace(/^(\.\.[/\\])+/, "").replace(/^\/+/, "");
    let body: Buffer | undefined;
    let extension = ".html";
    if (relative && relative !== "index.html" && !relative.includes("..")) {
      body = await readFile(join(dist, relative)).catch(() => undefined);
      extension = relative.slice(relative.lastIndexOf("."));
    }
    const headers: Record<string, string> = {};
    if (!body || !(extension in MEDIA_TYPES)) {
      body = Buffer.from(startPage);
      extension = ".html";
    }
    headers["Content-Type"] = MEDIA_TYPES[extension];
    if (extension === ".html") headers["Content-Security-Policy"] = policy;
    response.writeHead(200, headers);
    response.end(body);
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const address = server.address();
  if (address === null || typeof address === "string") throw new Error("the page server has no port");
  return {
    url: `http://127.0.0.1:${address.port}/`,
    policy,
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
