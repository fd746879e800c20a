import type { ReactNode } from "react";
import { applyUpdate, cancelDownload, pauseDownload, startDownload, type DownloadSnapshot, type InstallSnapshot, type LauncherStateSnapshot } from "../commands/launcher";
import { displayVersion } from "../app/displayVersion";
import { controlIdentity, FOCUS_SCOPE, TAKES_FOCUS } from "../components/focusRescue";
import { Alert } from "../components/Alert";
import { ViewHeading } from "../components/ViewHeading";
import { downloadPercent, downloadStatusLine, downloadStatusTone, formatBytes, paceColumn, removalColumn, sizeColumn } from "./downloadFormat";
import { useDownloadRecords } from "./useDownloadRecords";

type DownloadsViewProps = {
  launcher: LauncherStateSnapshot | null;
  versionLabel: string;
  onInstalled: () => Promise<LauncherStateSnapshot | null>;
  onRefreshLauncher: () => Promise<LauncherStateSnapshot | null>;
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

// One slot per button of the row, in its order, each as wide as the widest label it can show
// (a hidden copy of that label keeps the width). A button that is not offered leaves its slot
// empty, so no button ever moves, and one that appears lands where no button was under the pointer.
function ActionSlot({ widest, children }: { widest: string; children: ReactNode }) {
  return (
    <div className="action-slot">
      <span className="action-slot__sizer action-button" aria-hidden="true">
        {widest}
      </span>
      {children}
    </div>
  );
}

function DownloadActions({ records }: { records: Records }) {
  const { download, install, act, takeDownloadRecord, takeInstall } = records;
  const downloadState = download?.state;
  const active = downloadState === "planning" || downloadState === "downloading";
  const resumable = downloadState === "paused" || downloadState === "cancelled" || downloadState === "failed";
  const installing = isInstalling(install);
  // When the focused button goes, the focus rescue hands it to the next one that takes it: PAUSE
  // after START DOWNLOAD or RESUME, RESUME after PAUSE, APPLY UPDATE once the download completes.
  // While the update is applied the view's heading holds it, and the shell passes it on to the
  // primary action once the new launcher state arrives.
  return (
    <div className="download-card__actions">
      <ActionSlot widest="START DOWNLOAD">
        {!active && downloadState !== "completed" ? (
          <button
            key={resumable ? "RESUME" : "START DOWNLOAD"}
            type="button"
            className="action-button"
            {...TAKES_FOCUS}
            {...controlIdentity("start-download")}
            onClick={() => act(startDownload, takeDownloadRecord)}
          >
            {resumable ? "RESUME" : "START DOWNLOAD"}
          </button>
        ) : null}
      </ActionSlot>
      <ActionSlot widest="PAUSE">
        {active ? (
          <button type="button" className="action-button" {...TAKES_FOCUS} onClick={() => act(pauseDownload, takeDownloadRecord)}>
            PAUSE
          </button>
        ) : null}
      </ActionSlot>
      <ActionSlot widest="CANCEL">
        <button type="button" className="action-button" disabled={!(active || downloadState === "paused")} onClick={() => act(cancelDownload, takeDownloadRecord)}>
          CANCEL
        </button>
      </ActionSlot>
      <ActionSlot widest="APPLY UPDATE">
        {downloadState === "completed" && install?.state !== "completed" ? (
          <button
            key={installing ? "APPLYING…" : "APPLY UPDATE"}
            type="button"
            className="action-button action-button--primary"
            disabled={installing}
            onClick={() => act(applyUpdate, takeInstall)}
            {...TAKES_FOCUS}
            {...controlIdentity("apply-update")}
          >
            {installing ? "APPLYING…" : "APPLY UPDATE"}
          </button>
        ) : null}
      </ActionSlot>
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

function queueLine(install: InstallSnapshot | null, plan: PatchPlan | null) {
  if (install !== null && install.state !== "idle") return `${install.message} ${install.completedFiles} / ${install.totalFiles} files.`;
  if (plan) return `${formatBytes(plan.requiredStagingBytes)} staging space required. ${formatBytes(plan.reclaimableBytes)} becomes reclaimable.`;
  return "Waiting for the verified release manifest.";
}

function QueueCard({ install, plan }: { install: InstallSnapshot | null; plan: PatchPlan | null }) {
  const installShown = install !== null && install.state !== "idle";
  const failed = install?.state === "failed";
  return (
    <article className="queue-card">
      <h2 className="queue-card__heading">{installShown ? "Installation" : "Patch plan"}</h2>
      {/* A failed installation reads as a failure and interrupts, as a failed download's status
          line does; a new element, so that assistive technology announces it as it appears. */}
      {failed ? (
        <p key="failed" className="queue-card__line tone--error" role="alert">
          {queueLine(install, plan)}
        </p>
      ) : (
        <p key="progress" className="queue-card__line" aria-live="polite">
          {queueLine(install, plan)}
        </p>
      )}
      <p className="queue-card__note">Only a completely verified staging tree can replace the active version pointer.</p>
    </article>
  );
}

export function DownloadsView({ launcher, versionLabel, onInstalled, onRefreshLauncher }: DownloadsViewProps) {
  const records = useDownloadRecords(launcher, onInstalled, onRefreshLauncher);
  return (
    <section className="downloads-view" aria-labelledby="downloads-heading" data-node-id="downloads" {...FOCUS_SCOPE}>
      <ViewHeading id="downloads-heading">Downloads</ViewHeading>
      <DownloadCard records={records} launcher={launcher} versionLabel={versionLabel} />
      <QueueCard install={records.install} plan={launcher?.patchPlan ?? null} />
    </section>
  );
}
