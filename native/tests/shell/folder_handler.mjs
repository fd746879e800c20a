// A folder handler of the test's own, made the desktop's default for "inode/directory" in the data
// folder the launcher is given: a desktop entry that asks for startup notification, as a file
// manager's does, and a script that writes the environment it was started with to a file.
import fs from "node:fs";
import path from "node:path";

// Installs the handler under `dataHome`/applications; `environmentFile` receives its environment.
// Resolves the handler's start: the startup token it was given (DESKTOP_STARTUP_ID or
// XDG_ACTIVATION_TOKEN), "" for none, or null while it has not been started.
export function installFolderHandler(dataHome, environmentFile) {
  const applications = path.join(dataHome, "applications");
  fs.mkdirSync(applications, { recursive: true });
  const script = path.join(applications, "torvane-test-folders.sh");
  const quoted = `'${environmentFile.replaceAll("'", "'\\''")}'`;
  fs.writeFileSync(script, `#!/bin/sh\nenv > ${quoted}.part && mv ${quoted}.part ${quoted}\n`, { mode: 0o755 });
  fs.writeFileSync(
    path.join(applications, "torvane-test-folders.desktop"),
    ["[Desktop Entry]", "Type=Application", "Name=Test folders", `Exec=${script} %f`, "MimeType=inode/directory;",
      "StartupNotify=true", "NoDisplay=true", ""].join("\n"),
  );
  fs.writeFileSync(path.join(applications, "mimeapps.list"), "[Default Applications]\ninode/directory=torvane-test-folders.desktop\n");
  return () => {
    if (!fs.existsSync(environmentFile)) return null;
    const variables = Object.fromEntries(
      fs.readFileSync(environmentFile, "utf8").split("\n").map((line) => [line.slice(0, line.indexOf("=")), line.slice(line.indexOf("=") + 1)]),
    );
    return variables.XDG_ACTIVATION_TOKEN || variables.DESKTOP_STARTUP_ID || "";
  };
}
