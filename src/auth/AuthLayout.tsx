import type { ReactNode } from "react";
import { DragStrip } from "../components/DragStrip";
import { WindowControls } from "../components/WindowControls";
import { FOCUS_SCOPE } from "../components/focusRescue";

export type ArtPanelText = { eyebrow: string; heading: string; text: string; status: string };

type AuthGridProps = {
  art: ArtPanelText;
  // Content placed in the art panel after its text (the code form of the code screens).
  artExtra?: ReactNode;
  // Content placed in the form panel right after its heading and intro.
  lead?: ReactNode;
  heading: string;
  intro?: string;
  compact?: boolean;
  children: ReactNode;
};

function Logo() {
  return (
    <div className="logo">
      TOR
      <span className="logo__star" aria-hidden="true">
        ✦
      </span>
      VANE
    </div>
  );
}

function AuthGrid({ art, artExtra, lead, heading, intro, compact, children }: AuthGridProps) {
  return (
    <div className="auth-grid">
      <div className={compact ? "form-panel form-panel--compact" : "form-panel"}>
        <Logo />
        <h1 className="form-panel__heading" tabIndex={-1}>
          {heading}
        </h1>
        {intro ? <p className="form-panel__intro">{intro}</p> : null}
        {lead}
        {children}
      </div>
      <section className={artExtra ? "art-panel art-panel--holds-form" : "art-panel"} aria-label={art.eyebrow}>
        <div className="art-panel__words">
          <p className="art-panel__eyebrow">{art.eyebrow}</p>
          <h2 className="art-panel__heading">{art.heading}</h2>
          <p className="art-panel__text">{art.text}</p>
        </div>
        {artExtra}
        <p className="art-panel__status">
          <span className="art-panel__dot" aria-hidden="true" />
          {art.status}
        </p>
      </section>
    </div>
  );
}

export function LoginLayout(props: AuthGridProps) {
  return (
    <main className="auth-screen auth-screen--login" {...FOCUS_SCOPE}>
      <DragStrip />
      <AuthGrid {...props} />
      {/* After the content, so Tab reaches the form first. */}
      <WindowControls />
    </main>
  );
}

type AuthLayoutProps = AuthGridProps & { specTitle: string; specSubtitle: string };

export function AuthLayout({ specTitle, specSubtitle, ...grid }: AuthLayoutProps) {
  return (
    <main className="auth-screen" {...FOCUS_SCOPE}>
      <DragStrip />
      <div className="design-label">
        <p className="design-label__title">{specTitle}</p>
        <p className="design-label__subtitle">{specSubtitle}</p>
      </div>
      <AuthGrid {...grid} />
      <WindowControls />
    </main>
  );
}

export function SecurityNote({ title, children }: { title: string; children: string }) {
  return (
    <div className="security-note">
      <strong className="security-note__title">{title}</strong>
      <p className="security-note__text">{children}</p>
    </div>
  );
}

export function LinkButton({ onClick, children }: { onClick: () => void; children: string }) {
  return (
    <button type="button" className="link-button" onClick={() => onClick()}>
      {children}
    </button>
  );
}

export function BackToSignIn({ onBackToLogin, prefix }: { onBackToLogin: () => void; prefix?: string }) {
  return (
    <p className="auth-footer">
      {prefix}
      <LinkButton onClick={onBackToLogin}>Back to sign in</LinkButton>
    </p>
  );
}
