// Stopping processes together with every process they started. A web view's helper processes, or
// nginx's workers, outlive their parent for a moment and may still write into its folders, so a
// caller that removes those folders waits here until none of the tree runs.
import fs from "node:fs";

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The live processes among `pids` and all their descendants, read from /proc. A zombie counts as
// ended: nothing runs in it any more, and no one may be left to reap it.
export function liveTree(pids) {
  const children = new Map();
  const live = new Set();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
    } catch {
      continue; // ended while the list was read
    }
    const [state, parent] = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    if (state === "Z" || state === "X") continue;
    live.add(Number(entry));
    children.set(Number(parent), [...(children.get(Number(parent)) || []), Number(entry)]);
  }
  const tree = new Set();
  const pending = [...pids];
  while (pending.length) {
    const pid = pending.pop();
    if (tree.has(pid)) continue;
    if (live.has(pid)) tree.add(pid);
    pending.push(...(children.get(pid) || []));
  }
  return tree;
}

function signal(pids, name) {
  for (const pid of pids) {
    try {
      process.kill(pid, name);
    } catch {
      // already ended
    }
  }
}

// Sends SIGTERM to `pids` (not to their descendants: a parent ends its own helpers), then SIGKILL
// to whatever of the trees still runs after `ms`. Resolves once none of the trees runs, or after a
// second `ms` past SIGKILL with a note of what still runs.
export async function stopProcessTrees(pids, ms = 5000) {
  pids = pids.filter((pid) => Number.isInteger(pid) && pid > 1);
  let tree = liveTree(pids);
  const settle = async () => {
    const end = Date.now() + ms;
    for (;;) {
      tree = liveTree([...tree, ...pids]);
      if (tree.size === 0 || Date.now() > end) return;
      await sleep(50);
    }
  };
  signal(pids, "SIGTERM");
  await settle();
  if (tree.size === 0) return;
  signal(tree, "SIGKILL");
  await settle();
  if (tree.size) console.error(`processes ${[...tree].join(", ")} still run after SIGKILL`);
}
