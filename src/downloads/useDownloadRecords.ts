import { useEffect, useRef, useState } from "react";
import {
  failureText,
  getDownloadState,
  getInstallState,
  type DownloadSnapshot,
  type InstallSnapshot,
  type LauncherStateSnapshot,
} from "../commands/launcher";
import { newerInstall } from "../app/operationRecords";
import { useStateEvent } from "../app/useStateEvent";
import { NO_DOWNLOAD, shownDownload, takeDownload, type HeldDownload } from "./downloadProgress";
import { asksForFiles, completedPair, freshPair, meetPair, shownDownloadRecord, shownInstallRecord, takeLauncher, takeReply, type FinishedPair } from "./finishedPair";

type Refresh = () => Promise<LauncherStateSnapshot | null>;

// The download and install records the view shows, read again whenever the shell receives a new
// launcher state and kept by their state events; `act` runs a command that answers with a record,
// and a failed read or command leaves its text in `error`. A completed installation's event calls
// `onInstalled`; a completed pair found by the reads while the launcher state asks for files calls
// `onRefreshLauncher` once, and the reply says whether the pair is history (see finishedPair.ts).
export function useDownloadRecords(launcher: LauncherStateSnapshot | null, onInstalled: Refresh, onRefreshLauncher: Refresh) {
  const [heldDownload, setHeldDownload] = useState<HeldDownload>(NO_DOWNLOAD);
  const [install, setInstall] = useState<InstallSnapshot | null>(null);
  const [finished, setFinished] = useState<FinishedPair | null>(null);
  const [error, setError] = useState("");
  // The refresh that the last completed event asked for, by the installation it completed.
  const installedByEvent = useRef<{ installId: string; reply: Promise<LauncherStateSnapshot | null> } | null>(null);
  const latestFinished = useRef(finished);
  latestFinished.current = finished;

  const takeDownloadRecord = (record: DownloadSnapshot) => setHeldDownload((held) => takeDownload(held, record));
  const takeInstall = (record: InstallSnapshot) => setInstall((current) => newerInstall(current, record));

  useEffect(() => {
    getDownloadState().then(takeDownloadRecord, (failure) => setError(failureText(failure)));
    getInstallState().then(takeInstall, () => undefined);
  }, [launcher]);
  useStateEvent("download-state", takeDownloadRecord, launcher);
  useStateEvent(
    "install-state",
    (record) => {
      takeInstall(record);
      if (record.state === "completed") installedByEvent.current = { installId: record.operationId, reply: onInstalled() };
    },
    launcher,
  );

  const download = shownDownload(heldDownload);
  useEffect(() => {
    const pair = completedPair(download, install);
    if (!freshPair(latestFinished.current, pair)) {
      setFinished((held) => takeLauncher(held, launcher));
      return;
    }
    const byEvent = installedByEvent.current;
    const reply = byEvent?.installId === pair.installId ? byEvent.reply : asksForFiles(launcher) ? onRefreshLauncher() : null;
    const met = meetPair(latestFinished.current, pair, launcher, reply !== null);
    // Held at once, so that a second run of this effect before the next render meets it too.
    latestFinished.current = met;
    setFinished(met);
    reply?.then((state) => setFinished((held) => takeReply(held, pair, state)));
  }, [heldDownload, install, launcher]);

  function act<T>(command: () => Promise<T>, take: (record: T) => void) {
    setError("");
    command().then(take, (failure) => setError(failureText(failure)));
  }

  return {
    download: shownDownloadRecord(finished, download),
    install: shownInstallRecord(finished, install),
    error,
    act,
    takeDownloadRecord,
    takeInstall,
  };
}
