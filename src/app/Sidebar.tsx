import type { ReactNode, Ref } from "react";
import { Button } from "../components/Button";
import { KEEPS_FOCUS } from "../components/focusRescue";

export type ShellView = "home" | "downloads" | "support" | "community" | "account" | "settings";

type SidebarProps = {
  view: ShellView;
  accountName: string;
  primaryLabel: string;
  primaryDisabled: boolean;
  // Why the last PLAY failed, shown under the primary action whichever view is open; empty for none.
  playFailure: string;
  primaryRef: Ref<HTMLButtonElement>;
  onPrimary: () => void;
  onView: (view: ShellView) => void;
};

function Entry({ current, label, onClick, children }: { current: boolean; label?: string; onClick: () => void; children: ReactNode }) {
  return (
    <li>
      <button
        type="button"
        className={current ? "sidebar__entry sidebar__entry--current" : "sidebar__entry"}
        aria-current={current ? "page" : undefined}
        aria-label={label}
        onClick={onClick}
      >
        {children}
      </button>
    </li>
  );
}

export function Sidebar({ view, accountName, primaryLabel, primaryDisabled, playFailure, primaryRef, onPrimary, onView }: SidebarProps) {
  const entry = (target: ShellView, text: string, label?: string) => (
    <Entry current={view === target} label={label} onClick={() => onView(target)}>
      {text}
    </Entry>
  );
  return (
    <div className="sidebar">
      <div className="sidebar__logo">
        TOR
        <span className="sidebar__star" aria-hidden="true">
          ✦
        </span>
        VANE
      </div>
      <div className="sidebar__play">
        <Button ref={primaryRef} className="sidebar__primary" disabled={primaryDisabled} onClick={onPrimary} {...KEEPS_FOCUS}>
          {primaryLabel}
        </Button>
        {playFailure ? (
          <p className="sidebar__failure tone--error" role="alert">
            {playFailure}
          </p>
        ) : null}
      </div>
      <nav aria-label="Launcher">
        <ul className="sidebar__list">
          {entry("home", "Home")}
          <li>
            <button type="button" className="sidebar__entry" disabled>
              Store <span className="sidebar__tag">SOON</span>
            </button>
          </li>
          {entry("community", "Community")}
          {entry("support", "Support")}
        </ul>
      </nav>
      <ul className="sidebar__list sidebar__foot">
        {entry("account", "Account")}
        {entry("settings", "Settings", "Open launcher settings")}
        <li className="sidebar__presence">
          <span>{accountName}</span> • Online
        </li>
      </ul>
    </div>
  );
}
