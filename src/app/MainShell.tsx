import { useEffect, useRef, useState } from "react";
import { failureText, getPlayState, LauncherCommandError, startGame } from "../commands/launcher";
import type { LauncherStateSnapshot, PlaySnapshot } from "../commands/launcher";
import { AccountView } from "../account/AccountView";
import { CommunityView } from "../community/CommunityView";
import { DragStrip } from "../components/DragStrip";
import { FOCUS_WAITS_HERE } from "../components/focusRescue";
import { WindowControls } from "../components/WindowControls";
import { DownloadsView } from "../downloads/DownloadsView";
import type { HomeTab } from "../home/homeContent";
import { HomeView } from "../home/HomeView";
import { SettingsView } from "../settings/SettingsView";
import { SupportView } from "../support/SupportView";
import { displayVersion } from "./displayVersion";
import { newerPlay } from "./operationRecords";
import { playStatus, primaryActionLabel } from "./primaryAction";
import { Sidebar, type ShellView } from "./Sidebar";
import { useStateEvent } from "./useStateEvent";

export type MainShellProps = {
  accountName: string;
  launcher: LauncherStateSnapshot | null;
  onRefreshLauncher: () => void;
  onLogout: () => void;
  onAuthenticationExpired: (message: string) => void;
};

export function MainShell({ accountName, launcher, onRefreshLauncher, onLogout, onAuthenticationExpired }: MainShellProps) {
  const [play, setPlay] = useState<PlaySnapshot | null>(null);
  const [launchError, setLaunchError] = useState("");
  const [launching, setLaunching] = useState(false);
  const [view, setView] = useState<ShellView>("home");
  const [homeTab, setHomeTab] = useState<HomeTab>("Overview");

  const takePlay = (record: PlaySnapshot) => setPlay((current) => newerPlay(current, record));
  useEffect(() => {
    getPlayState().then(takePlay, () => undefined);
  }, []);
  useStateEvent("play-state", takePlay);

  const status = playStatus(play, launching, launchError);
  const versionLabel = launcher ? displayVersion(launcher.version) : "Checking…";
  const primaryDisabled = !launcher || status.busy;

  // The home view's action is the primary action: it has the focus when the view opens, and takes
  // it once it can act again while nothing else holds the focus (after sign-in). While it cannot
  // act, a focus it had waits on the content area (see the focus rescue).
  const primaryButton = useRef<HTMLButtonElement>(null);
  const shownView = useRef<ShellView | null>(null);
  useEffect(() => {
    const opened = shownView.current !== view;
    shownView.current = view;
    if (view !== "home" || primaryDisabled) return;
    const active = document.activeElement;
    if (opened || active === null || active === document.body) primaryButton.current?.focus();
  }, [view, primaryDisabled]);

  async function primaryAction() {
    if (!launcher || status.busy) return;
    if (launcher.primaryAction !== "PLAY") {
      setView("downloads");
      return;
    }
    setLaunchError("");
    setLaunching(true);
    try {
      takePlay(await startGame());
    } catch (failure) {
      if (failure instanceof LauncherCommandError && failure.kind === "authenticationExpired") onAuthenticationExpired(failure.message);
      else setLaunchError(failureText(failure));
    } finally {
      setLaunching(false);
    }
  }

  return (
    <main className="main-shell" aria-label="Torvane">
      <DragStrip besideSidebar />
      <Sidebar
        view={view}
        accountName={accountName}
        primaryLabel={primaryActionLabel(launcher, play, launching)}
        primaryDisabled={primaryDisabled}
        primaryRef={primaryButton}
        onPrimary={() => void primaryAction()}
        onView={setView}
      />
      {/* A fresh content area per view, so each view opens scrolled to its top. It is a Tab stop of
          its own, so that the keyboard can scroll it in a view that holds no control. */}
      <div className="main-shell__content" key={view} role="region" aria-label="View content" tabIndex={0} {...FOCUS_WAITS_HERE}>
        {view === "home" ? (
          <HomeView
            tab={homeTab}
            onTab={(tab) => {
              setHomeTab(tab);
              setView("home");
            }}
            launcher={launcher}
            play={play}
            launchError={launchError}
            status={status}
            versionLabel={versionLabel}
            onOpen={setView}
          />
        ) : null}
        {view === "downloads" ? <DownloadsView launcher={launcher} versionLabel={versionLabel} onInstalled={onRefreshLauncher} /> : null}
        {view === "settings" ? <SettingsView /> : null}
        {view === "support" ? <SupportView /> : null}
        {view === "community" ? <CommunityView /> : null}
        {view === "account" ? <AccountView accountName={accountName} onLogout={onLogout} /> : null}
      </div>
      {/* After the content, so Tab reaches the launcher's own controls first. */}
      <WindowControls />
    </main>
  );
}
