// A completed download and the completed installation of it stay in the launcher's records for as
// long as the launcher runs. While the launcher state says the game is ready they are the truth of
// the view: the finished job, nothing to start. Once a launcher state taken after that completion
// asks for files again (INSTALL, UPDATE or REPAIR: the files were damaged, or the install location
// changed), they are history: the view shows them as it shows no download and no installation, so
// the player can start the download the state asks for.
//
// Which launcher state was taken after the completion is decided here:
//
// | the pair is first seen                    | decided by                                          |
// |-------------------------------------------|-----------------------------------------------------|
// | in an "install-state" completed event     | the reply of the refresh that event triggers         |
// | in the view's reads, the state not ready  | the reply of one refresh the view asks for           |
// | in the view's reads, the state ready      | any later launcher state that asks for files         |
//
// While a reply is awaited nothing changes, so the view does not flip on a launcher state that was
// on its way before the completion. After it, every newer state that asks for files decides.
import type { DownloadSnapshot, InstallSnapshot, LauncherStateSnapshot } from "../commands/launcher";
import { idleDownload, idleInstall } from "../commands/samples";

export type FinishedPair = {
  downloadId: string;
  installId: string;
  // The launcher state the pair was judged under; a different one is newer.
  judgedUnder: LauncherStateSnapshot | null;
  awaitingReply: boolean;
  history: boolean;
};

type Pair = { downloadId: string; installId: string };

export const asksForFiles = (launcher: LauncherStateSnapshot | null) => launcher !== null && launcher.primaryAction !== "PLAY";

// The pair the records show now, when both are completed.
export function completedPair(download: DownloadSnapshot | null, install: InstallSnapshot | null): Pair | null {
  if (download?.state !== "completed" || install?.state !== "completed") return null;
  return { downloadId: download.operationId, installId: install.operationId };
}

const samePair = (held: FinishedPair | null, pair: Pair) =>
  held !== null && held.downloadId === pair.downloadId && held.installId === pair.installId;

// Whether `pair` is a finished pair not met before. A download that completes beside an installation
// that is history is no finished pair: that installation is of the download before it.
export const freshPair = (held: FinishedPair | null, pair: Pair | null): pair is Pair =>
  pair !== null && !samePair(held, pair) && !(held?.history && held.installId === pair.installId);

// A pair seen for the first time starts undecided; `awaitingReply` when a refresh was asked for it.
export function meetPair(held: FinishedPair | null, pair: Pair | null, launcher: LauncherStateSnapshot | null, awaitingReply: boolean): FinishedPair | null {
  if (!freshPair(held, pair)) return held;
  return { ...pair, judgedUnder: launcher, awaitingReply, history: false };
}

// The reply of the refresh asked for `pair`; null when it failed or was dropped, which leaves the
// pair to later launcher states.
export function takeReply(held: FinishedPair | null, pair: Pair, reply: LauncherStateSnapshot | null): FinishedPair | null {
  if (held === null || !samePair(held, pair) || !held.awaitingReply) return held;
  if (reply === null) return { ...held, awaitingReply: false };
  return { ...held, judgedUnder: reply, awaitingReply: false, history: asksForFiles(reply) };
}

// A launcher state newer than the one the pair was judged under.
export function takeLauncher(held: FinishedPair | null, launcher: LauncherStateSnapshot | null): FinishedPair | null {
  if (held === null || held.awaitingReply || held.history || launcher === held.judgedUnder || !asksForFiles(launcher)) return held;
  return { ...held, judgedUnder: launcher, history: true };
}

// The download record as the view shows it. The finished download is no download; a record that
// still carries its identifier (a new download planning, or one whose planning failed) carries its
// counters too, so it shows none of them and the card keeps the launcher state's plan.
export function shownDownloadRecord(held: FinishedPair | null, download: DownloadSnapshot | null): DownloadSnapshot | null {
  if (!held?.history || download === null || download.operationId !== held.downloadId) return download;
  if (download.state === "completed") return idleDownload;
  return { ...download, currentFile: 0, totalFiles: 0, downloadedBytes: 0, totalBytes: 0, speedBytesPerSecond: 0, etaSeconds: null };
}

// The install record as the view shows it: the finished installation is no installation.
export function shownInstallRecord(held: FinishedPair | null, install: InstallSnapshot | null): InstallSnapshot | null {
  if (!held?.history || install === null || install.operationId !== held.installId) return install;
  return idleInstall;
}
