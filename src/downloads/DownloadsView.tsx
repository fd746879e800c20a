import { useEffect, useState } from "react";
import {
  applyUpdate,
  cancelDownload,
  failureText,
  getDownloadState,
  getInstallState,
  pauseDownload,
  startDownload,
  type DownloadSnapshot,
  type InstallSnapshot,
  type LauncherStateSnapshot,
} from "../commands/launcher";
import { displayVersion } from "../app/displayVersion";
import { newerInstall } from "../app/operationRecords";
import { FOCUS_SCOPE, TAKES_FOCUS } from "../components/focusRescue";
import { useStateEvent } from "../app/useStateEvent";
import { Alert } from "../components/Alert";
import { NO_DOWNLOAD, shownDownload, takeDownload, type HeldDownload } from "./downloadProgress";
import { downloadPercent, downloadStatusLine, downloadStatusTone, formatBytes, paceColumn, removalColumn, sizeColumn } from "./downloadFormat";

type DownloadsViewProps = {
  launcher: LauncherStateSnapshot | null;
  versionLabel: string;
  onInstalled: () => void;
};

const isInstalling = (install: InstallSnapshot | null) => install?.state === "building" || install?.state === "verifying" || install?.state === "activating";

// Told to assistive technology as it happens, since the buttons that show it change under the focus.
function operationNews(download: DownloadSnapshot | null, install: InstallSnapshot | null) {
  if (isInstalling(install)) return "Installation started.";
  if (install?.state === "completed") return "Installation completed.";
  return download?.state === "completed" ? "Download completed." : "";
}

export function DownloadsView({ launcher, versionLabel, onInstalled }: DownloadsViewProps) {
  const [heldDownload, setHeldDownload] = useState<HeldDownload>(NO_DOWNLOAD);
  const [install, setInstall] = useState<InstallSnapshot | null>(null);
  const [error, setError] = useState("");

  const takeDownloadRecord = (record: DownloadSnapshot) => setHeldDownload((held) => takeDownload(held, record));
  const takeInstall = (record: InstallSnapshot) => setInstall((current) => newerInstall(current, record));

  // Read again whenever the shell receives a new launcher state.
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

  const download = shownDownload(heldDownload);
  const downloadState = download?.state;
  const active = downloadState === "planning" || downloadState === "downloading";
  const resumable = downloadState === "paused" || downloadState === "cancelled" || downloadState === "failed";
  const installing = isInstalling(install);
  const percent = downloadPercent(download);
  const plan = launcher?.patchPlan ?? null;

  function act<T>(command: () => Promise<T>, take: (record: T) => void) {
    setError("");
    command().then(take, (failure) => setError(failureText(failure)));
  }

  const installShown = install !== null && install.state !== "idle";
  return (
    <section className="downloads-view" aria-labelledby="downloads-heading" data-node-id="downloads" {...FOCUS_SCOPE}>
      <h1 id="downloads-heading" className="view-heading" tabIndex={-1}>
        Downloads
      </h1>
      <article className="download-card">
        <div className="download-card__head">
          <div>
            <h2 className="download-card__title">Torvane — {displayVersion(download?.version ? download.version : versionLabel)}</h2>
            <p className={`download-card__status tone--${downloadStatusTone(download)}`} aria-live="polite">
              {downloadStatusLine(download, launcher)}
            </p>
          </div>
          <p className="download-card__percent">{percent}%</p>
        </div>
        <div className="progress" role="progressbar" aria-label="Download progress" aria-valuenow={percent} aria-valuemin={0} aria-valuemax={100}>
          <div className="progress__fill" style={{ width: `${percent}%` }} />
        </div>
        <div className="download-card__columns">
          <p>{sizeColumn(download, plan)}</p>
          <p>{paceColumn(download, plan)}</p>
          <p>{removalColumn(plan)}</p>
        </div>
        <div className="download-card__actions">
          {/* One button runs and pauses, so the focus stays on it as the download starts and stops;
              it takes the focus when the view opens. When the download completes, APPLY UPDATE takes
              its place and the focus; while the update is applied, the view's heading holds it. */}
          {downloadState !== "completed" ? (
            <button
              type="button"
              className="action-button"
              autoFocus
              {...TAKES_FOCUS}
              onClick={() => (active ? act(pauseDownload, takeDownloadRecord) : act(startDownload, takeDownloadRecord))}
            >
              {active ? "PAUSE" : resumable ? "RESUME" : "START DOWNLOAD"}
            </button>
          ) : null}
          <button
            type="button"
            className="action-button"
            disabled={!(active || downloadState === "paused")}
            onClick={() => act(cancelDownload, takeDownloadRecord)}
          >
            CANCEL
          </button>
          {downloadState === "completed" && install?.state !== "completed" ? (
            <button type="button" className="action-button action-button--primary" disabled={installing} onClick={() => act(applyUpdate, takeInstall)} {...TAKES_FOCUS}>
              {installing ? "APPLYING…" : "APPLY UPDATE"}
            </button>
          ) : null}
        </div>
        <p className="visually-hidden" role="status">
          {operationNews(download, install)}
        </p>
        {/* A failed read or action shows next to the buttons it concerns. */}
        {error ? <Alert kind="error">{error}</Alert> : null}
      </article>
      <article className="queue-card">
        <h2 className="queue-card__heading">{installShown ? "Installation" : "Patch plan"}</h2>
        <p className="queue-card__line" aria-live="polite">
          {installShown
            ? `${install.message} ${install.completedFiles} / ${install.totalFiles} files.`
            : plan
              ? `${formatBytes(plan.requiredStagingBytes)} staging space required. ${formatBytes(plan.reclaimableBytes)} becomes reclaimable.`
              : "Waiting for the verified release manifest."}
        </p>
        <p className="queue-card__note">Only a completely verified staging tree can replace the active version pointer.</p>
      </article>
    </section>
  );
}
