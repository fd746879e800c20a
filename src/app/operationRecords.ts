// A command's reply and the events of the same operation travel on different roads and may
// arrive in either order. Each record is kept only when it is not older than the one held for
// the same operation, so a late reply cannot hide a failure that an event already reported.
import type { DownloadSnapshot, InstallSnapshot, PlaySnapshot } from "../commands/launcher";

type Rank = number[];

function notOlder(incoming: Rank, current: Rank): boolean {
  for (let place = 0; place < Math.max(incoming.length, current.length); place++) {
    const a = incoming[place] ?? 0;
    const b = current[place] ?? 0;
    if (a !== b) return a > b;
  }
  return true;
}

function keepNewer<T extends { operationId: string }>(current: T | null, incoming: T, rank: (record: T) => Rank): T {
  if (current === null || current.operationId !== incoming.operationId) return incoming;
  return notOlder(rank(incoming), rank(current)) ? incoming : current;
}

// Paused, cancelled, completed and failed all end a run; a pause may follow any of them and a
// file finishing after a pause still raises the counters, so they share one rank.
const DOWNLOAD_RANK: Record<DownloadSnapshot["state"], number> = {
  idle: 0,
  planning: 1,
  downloading: 1,
  paused: 2,
  cancelled: 2,
  completed: 2,
  failed: 2,
};

export function newerDownload(current: DownloadSnapshot | null, incoming: DownloadSnapshot): DownloadSnapshot {
  // Planning still carries the previous operation's id: it always starts something new.
  if (incoming.state === "planning") return incoming;
  return keepNewer(current, incoming, (record) => [DOWNLOAD_RANK[record.state], record.currentFile, record.downloadedBytes]);
}

const INSTALL_RANK: Record<InstallSnapshot["state"], number> = {
  idle: 0,
  building: 1,
  verifying: 2,
  activating: 3,
  completed: 4,
  failed: 4,
};

export function newerInstall(current: InstallSnapshot | null, incoming: InstallSnapshot): InstallSnapshot {
  return keepNewer(current, incoming, (record) => [INSTALL_RANK[record.state], record.completedFiles]);
}

const PLAY_RANK: Record<PlaySnapshot["state"], number> = {
  idle: 4,
  verifying: 1,
  launching: 2,
  running: 3,
  exited: 4,
  failed: 4,
};

export function newerPlay(current: PlaySnapshot | null, incoming: PlaySnapshot): PlaySnapshot {
  // An idle record of an operation is how a session can end; without an operation it is the start.
  return keepNewer(current, incoming, (record) => [record.state === "idle" && record.operationId === "" ? 0 : PLAY_RANK[record.state]]);
}
