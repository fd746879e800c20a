import { useState } from "react";
import type { LauncherStateSnapshot } from "../commands/launcher";
import { DragStrip } from "../components/DragStrip";
import { WindowControls } from "../components/WindowControls";
import type { HomeTab } from "../home/homeContent";
import { playFailure, primaryActionLabel } from "./primaryAction";
import { ShellContent } from "./ShellContent";
import { Sidebar, type ShellView } from "./Sidebar";
import { usePlayRecord, usePrimaryAction, usePrimaryFocus } from "./usePrimaryAction";

export type MainShellProps = {
  accountName: string;
  launcher: LauncherStateSnapshot | null;
  // Resolves with the reply it took, or null when the refresh failed or was dropped.
  onRefreshLauncher: () => Promise<LauncherStateSnapshot | null>;
  onInstallRootChanged: () => void;
  onLogout: () => void;
  onAuthenticationExpired: (message: string) => void;
};

export function MainShell({ accountName, launcher, onRefreshLauncher, onInstallRootChanged, onLogout, onAuthenticationExpired }: MainShellProps) {
  const { play, takePlay } = usePlayRecord();
  const [view, setView] = useState<ShellView>("home");
  const [homeTab, setHomeTab] = useState<HomeTab>("Overview");
  const primary = usePrimaryAction({
    launcher,
    play,
    takePlay,
    onDownloads: () => setView("downloads"),
    onFilesChanged: () => void onRefreshLauncher(),
    onAuthenticationExpired,
  });
  const primaryDisabled = !launcher || primary.status.busy;
  const { primaryButton, handOnAfterRefresh } = usePrimaryFocus(view, primaryDisabled, launcher);

  return (
    <main className="main-shell" aria-label="Torvane">
      <DragStrip besideSidebar />
      <Sidebar
        view={view}
        accountName={accountName}
        primaryLabel={primaryActionLabel(launcher, play, primary.launching)}
        primaryDisabled={primaryDisabled}
        playFailure={playFailure(play, primary.launchError)}
        primaryRef={primaryButton}
        onPrimary={() => void primary.run()}
        onView={setView}
      />
      <ShellContent
        view={view}
        homeTab={homeTab}
        onHomeTab={setHomeTab}
        onView={setView}
        accountName={accountName}
        launcher={launcher}
        play={play}
        launchError={primary.launchError}
        status={primary.status}
        onInstalled={() => {
          // The road goes on at the primary action (PLAY once the new state says ready).
          handOnAfterRefresh();
          return onRefreshLauncher();
        }}
        onRefreshLauncher={onRefreshLauncher}
        onInstallRootChanged={onInstallRootChanged}
        onLogout={onLogout}
      />
      {/* After the content, so Tab reaches the launcher's own controls first. */}
      <WindowControls />
    </main>
  );
}
