import type { LauncherStateSnapshot } from "../commands/launcher";
import { Button } from "../components/Button";
import { DragStrip } from "../components/DragStrip";
import { WindowControls } from "../components/WindowControls";

export type MainShellProps = {
  accountName: string;
  launcher: LauncherStateSnapshot | null;
  onRefreshLauncher: () => void;
  onLogout: () => void;
  onAuthenticationExpired: (message: string) => void;
};

// The signed-in region. For now it names the account and offers sign-out; the home, downloads,
// settings and account views take its place.
export function MainShell({ accountName, onLogout }: MainShellProps) {
  return (
    <main className="main-shell" aria-label="Torvane">
      <DragStrip besideSidebar />
      <WindowControls />
      <nav className="main-shell__sidebar" aria-label="Launcher" />
      <section className="main-shell__content" aria-label="Signed in">
        <p className="main-shell__account">
          Signed in as <strong>{accountName}</strong>
        </p>
        <Button variant="secondary" className="main-shell__sign-out" onClick={onLogout}>
          SIGN OUT
        </Button>
      </section>
    </main>
  );
}
