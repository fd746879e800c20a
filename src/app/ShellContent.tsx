import type { LauncherStateSnapshot, PlaySnapshot } from "../commands/launcher";
import { AccountView } from "../account/AccountView";
import { CommunityView } from "../community/CommunityView";
import { FOCUS_WAITS_HERE } from "../components/focusRescue";
import { DownloadsView } from "../downloads/DownloadsView";
import type { HomeTab } from "../home/homeContent";
import { HomeView } from "../home/HomeView";
import { SettingsView } from "../settings/SettingsView";
import { SupportView } from "../support/SupportView";
import { displayVersion } from "./displayVersion";
import type { PlayStatus } from "./primaryAction";
import type { ShellView } from "./Sidebar";

type ShellContentProps = {
  view: ShellView;
  homeTab: HomeTab;
  onHomeTab: (tab: HomeTab) => void;
  onView: (view: ShellView) => void;
  accountName: string;
  launcher: LauncherStateSnapshot | null;
  play: PlaySnapshot | null;
  launchError: string;
  status: PlayStatus;
  onInstalled: () => Promise<LauncherStateSnapshot | null>;
  onRefreshLauncher: () => Promise<LauncherStateSnapshot | null>;
  onInstallRootChanged: () => void;
  onLogout: () => void;
};

const VIEWS_WITHOUT_CONTROLS: readonly ShellView[] = ["community"];

// The shell's content area, showing the view the sidebar selected.
export function ShellContent(props: ShellContentProps) {
  const { view, homeTab, onHomeTab, onView, accountName, launcher, play, launchError, status, onInstalled, onRefreshLauncher, onInstallRootChanged, onLogout } = props;
  const versionLabel = launcher ? displayVersion(launcher.version) : "Checking…";
  return (
    // A fresh content area per view, so each view opens scrolled to its top. In a view that holds no
    // control it is a Tab stop of its own, so that the keyboard can scroll it; elsewhere such a stop
    // would do nothing, and the page only places the focus there.
    <div
      className="main-shell__content"
      key={view}
      role="region"
      aria-label="View content"
      tabIndex={VIEWS_WITHOUT_CONTROLS.includes(view) ? 0 : -1}
      {...FOCUS_WAITS_HERE}
    >
      {view === "home" ? (
        <HomeView
          tab={homeTab}
          onTab={(tab) => {
            onHomeTab(tab);
            onView("home");
          }}
          launcher={launcher}
          play={play}
          launchError={launchError}
          status={status}
          versionLabel={versionLabel}
          onOpen={onView}
        />
      ) : null}
      {view === "downloads" ? <DownloadsView launcher={launcher} versionLabel={versionLabel} onInstalled={onInstalled} onRefreshLauncher={onRefreshLauncher} /> : null}
      {view === "settings" ? <SettingsView onInstallRootChanged={onInstallRootChanged} /> : null}
      {view === "support" ? <SupportView /> : null}
      {view === "community" ? <CommunityView /> : null}
      {view === "account" ? <AccountView accountName={accountName} onLogout={onLogout} /> : null}
    </div>
  );
}
