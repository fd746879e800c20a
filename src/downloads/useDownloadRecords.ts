import { useEffect, useState } from "react";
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

// The download and install records the view shows, read again whenever the shell receives a new
// launcher state and kept by their state events; `act` runs a command that answers with a record,
// and a failed read or command leaves its text in `error`.
export function useDownloadRecords(launcher: LauncherStateSnapshot | null, onInstalled: () => void) {
  const [heldDownload, setHeldDownload] = useState<HeldDownload>(NO_DOWNLOAD);
  const [install, setInstall] = useState<InstallSnapshot | null>(null);
  const [error, setError] = useState("");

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
      if (record.state === "completed") onInstalled();
    },
    launcher,
  );

  function act<T>(command: () => Promise<T>, take: (record: T) => void) {
    setError("");
    command().then(take, (failure) => setError(failureText(failure)));
  }

  return { download: shownDownload(heldDownload), install, error, act, takeDownloadRecord, takeInstall };
}
