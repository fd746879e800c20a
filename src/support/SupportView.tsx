import { useEffect, useState } from "react";
import { failureText, getDiagnostics, openLogFolder, type DiagnosticsSnapshot } from "../commands/launcher";
import { Button } from "../components/Button";
import { InfoCard } from "../components/InfoCard";
import type { Card } from "../home/homeContent";
import { diagnosticsRows } from "./diagnosticsText";
import { FOCUS_SCOPE, KEEPS_FOCUS } from "../components/focusRescue";
import { ViewHeading } from "../components/ViewHeading";

const SUPPORT_CARDS: Card[] = [
  { accent: "green", eyebrow: "GAME FILES", title: "Scan and Repair", text: "Verify installation files and repair damaged data." },
  { accent: "gold", eyebrow: "KNOWN ISSUES", title: "Current Problems", text: "View active incidents, workarounds and investigation status." },
  { accent: "purple", eyebrow: "ACCOUNT HELP", title: "Account Support", text: "Recovery, security, purchases and account restrictions." },
];

type Status = { text: string; tone: "error" | "success" | "muted" };

export function SupportView() {
  const [snapshot, setSnapshot] = useState<DiagnosticsSnapshot | null>(null);
  const [working, setWorking] = useState(false);
  const [status, setStatus] = useState<Status>({ text: "Loading launcher diagnostics…", tone: "muted" });

  useEffect(() => {
    getDiagnostics().then(
      (read) => {
        setSnapshot(read);
        setStatus({ text: "Diagnostics ready.", tone: "success" });
      },
      (failure) => setStatus({ text: failureText(failure), tone: "error" }),
    );
  }, []);

  async function run(command: () => Promise<DiagnosticsSnapshot>, done: string, before?: string) {
    setWorking(true);
    if (before) setStatus({ text: before, tone: "muted" });
    try {
      setSnapshot(await command());
      setStatus({ text: done, tone: "success" });
    } catch (failure) {
      setStatus({ text: failureText(failure), tone: "error" });
    } finally {
      setWorking(false);
    }
  }

  return (
    <section className="support-view" aria-labelledby="support-heading" data-node-id="support" {...FOCUS_SCOPE}>
      <ViewHeading id="support-heading">Support</ViewHeading>
      <p className="view-description">Resolve common problems before opening a ticket.</p>
      <div className="support-cards">
        {SUPPORT_CARDS.map((card) => (
          <InfoCard key={card.title} card={card} />
        ))}
      </div>
      <section className="diagnostics-panel" aria-labelledby="diagnostics-heading">
        <h2 id="diagnostics-heading" className="diagnostics-panel__heading">
          Launcher diagnostics
        </h2>
        <dl className="diagnostics-panel__values">
          {diagnosticsRows(snapshot).map(([label, value]) => (
            <div key={label}>
              <dt>{label}</dt>
              <dd>{value}</dd>
            </div>
          ))}
        </dl>
        <div className="diagnostics-panel__actions">
          <Button
            variant="secondary"
            className="diagnostics-panel__refresh"
            disabled={working}
            {...KEEPS_FOCUS}
            onClick={() => void run(getDiagnostics, "Diagnostics refreshed. No files were changed.", "Refreshing diagnostics…")}
          >
            {working ? "WORKING…" : "REFRESH DIAGNOSTICS"}
          </Button>
          <Button variant="secondary" disabled={working || snapshot === null} onClick={() => void run(openLogFolder, "Opened the channel-isolated launcher log folder.")}>
            OPEN LOG FOLDER
          </Button>
          <Button variant="secondary" disabled title="Support contract is not connected yet">
            CREATE SUPPORT TICKET
          </Button>
        </div>
        <p className={`diagnostics-panel__status tone--${status.tone}`} role="status">
          {status.text}
        </p>
      </section>
    </section>
  );
}
