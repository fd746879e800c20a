import type { LauncherStateSnapshot, PlaySnapshot } from "../commands/launcher";
import type { PlayStatus } from "../app/primaryAction";
import type { ShellView } from "../app/Sidebar";
import { Button } from "../components/Button";
import { gameFilesText, installedText, panelFollowUp, patchQueueText, statusEyebrow, statusEyebrowTone, statusLine, statusLineTone, summary } from "./homeStatus";

type StatusPanelProps = {
  launcher: LauncherStateSnapshot | null;
  play: PlaySnapshot | null;
  launchError: string;
  status: PlayStatus;
  versionLabel: string;
  onOpen: (view: ShellView) => void;
  onPatchNotes: () => void;
};

export function StatusPanel({ launcher, play, launchError, status, versionLabel, onOpen, onPatchNotes }: StatusPanelProps) {
  const box = summary(launcher, status);
  const followUp = panelFollowUp(launcher, status);
  return (
    <aside className="status-panel" aria-label="Installation status">
      <p className={`status-panel__eyebrow tone--${statusEyebrowTone(launcher)}`}>{statusEyebrow(launcher)}</p>
      <button type="button" className="status-panel__version" aria-label="Open download manager" onClick={() => onOpen("downloads")}>
        {versionLabel}
      </button>
      <p className={`status-panel__line tone--${statusLineTone(play, launchError)}`}>{statusLine(launcher, play, launchError)}</p>
      <div className={`status-summary status-summary--${box.tone}`} aria-live="polite">
        <strong className="status-summary__heading">{box.heading}</strong>
        <p className="status-summary__text">{box.text}</p>
      </div>
      <dl className="status-details">
        <div>
          <dt>Game files</dt>
          <dd>{gameFilesText(launcher)}</dd>
        </div>
        <div>
          <dt>Installed</dt>
          <dd>{installedText(launcher)}</dd>
        </div>
        <div>
          <dt>Patch queue</dt>
          <dd>{patchQueueText(launcher)}</dd>
        </div>
      </dl>
      {followUp === "diagnostics" ? (
        <Button variant="secondary" onClick={() => onOpen("support")}>
          VIEW DIAGNOSTICS
        </Button>
      ) : followUp === "downloads" ? (
        <Button variant="secondary" onClick={() => onOpen("downloads")}>
          OPEN DOWNLOAD MANAGER
        </Button>
      ) : null}
      <div className="status-panel__foot">
        <Button variant="secondary" onClick={onPatchNotes}>
          VIEW PATCH NOTES
        </Button>
        <p className="status-panel__tools">
          <button type="button" className="link-button" onClick={() => onOpen("downloads")}>
            Downloads
          </button>
          <span aria-hidden="true"> • </span>
          <button type="button" className="link-button" onClick={() => onOpen("settings")}>
            Settings
          </button>
          <span aria-hidden="true"> • </span>
          <button type="button" className="link-button" onClick={() => onOpen("support")}>
            Diagnostics
          </button>
        </p>
      </div>
    </aside>
  );
}
