import { applyUpdate, cancelDownload, pauseDownload, startDownload, type DownloadSnapshot, type InstallSnapshot, type LauncherStateSnapshot } from "../commands/launcher";
import { displayVersion } from "../app/displayVersion";
import { FOCUS_SCOPE, TAKES_FOCUS } from "../components/focusRescue";
import { Alert } from "../components/Alert";
import { downloadPercent, downloadStatusLine, downloadStatusTone, formatBytes, paceColumn, removalColumn, sizeColumn } from "./downloadFormat";
import { useDownloadRecords } from "./useDownloadRecords";

type DownloadsViewProps = {
  launcher: LauncherStateSnapshot | null;
  versionLabel: string;
  onInstalled: () => void;
};

type PatchPlan = LauncherStateSnapshot["patchPlan"];
type Records = ReturnType<typeof useDownloadRecords>;

const isInstalling = (install: InstallSnapshot | null) => install?.state === "building" || install?.state === "verifying" || install?.state === "activating";

// Told to assistive technology as it happens, since the buttons that show it change under the focus.
function operationNews(download: DownloadSnapshot | null, install: InstallSnapshot | null) {
  if (isInstalling(install)) return "Installation started.";
  if (install?.state === "completed") return "Installation completed.";
  return download?.state === "completed" ? "Download completed." : "";
}

function DownloadActions({ records }: { records: Records }) {
  const { download, install, act, takeDownloadRecord, takeInstall } = records;
  const downloadState = download?.state;
  const active = downloadState === "planning" || downloadState === "downloading";
  const resumable = downloadState === "paused" || downloadState === "cancelled" || downloadState === "failed";
  const installing = isInstalling(install);
  return (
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
      <button type="button" className="action-button" disabled={!(active || downloadState === "paused")} onClick={() => act(cancelDownload, takeDownloadRecord)}>
        CANCEL
      </button>
      {downloadState === "completed" && install?.state !== "completed" ? (
        <button type="button" className="action-button action-button--primary" disabled={installing} onClick={() => act(applyUpdate, takeInstall)} {...TAKES_FOCUS}>
          {installing ? "APPLYING…" : "APPLY UPDATE"}
        </button>
      ) : null}
    </div>
  );
}

function DownloadCard({ records, launcher, versionLabel }: { records: Records; launcher: LauncherStateSnapshot | null; versionLabel: string }) {
  const { download, install, error } = records;
  const percent = downloadPercent(download);
  const plan = launcher?.patchPlan ?? null;
  return (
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
      <DownloadActions records={records} />
      <p className="visually-hidden" role="status">
        {operationNews(download, install)}
      </p>
      {/* A failed read or action shows next to the buttons it concerns. */}
      {error ? <Alert kind="error">{error}</Alert> : null}
    </article>
  );
}

function QueueCard({ install, plan }: { install: InstallSnapshot | null; plan: PatchPlan | null }) {
  const installShown = install !== null && install.state !== "idle";
  return (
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
  );
}

export function DownloadsView({ launcher, versionLabel, onInstalled }: DownloadsViewProps) {
  const records = useDownloadRecords(launcher, onInstalled);
  return (
    <section className="downloads-view" aria-labelledby="downloads-heading" data-node-id="downloads" {...FOCUS_SCOPE}>
      <h1 id="downloads-heading" className="view-heading" tabIndex={-1}>
        Downloads
      </h1>
      <DownloadCard records={records} launcher={launcher} versionLabel={versionLabel} />
      <QueueCard install={records.install} plan={launcher?.patchPlan ?? null} />
    </section>
  );
}
