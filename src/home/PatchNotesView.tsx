import { useState } from "react";
import { tabDomId, TabList } from "../components/TabList";
import { RELEASES } from "./homeContent";

const versionTabId = (release: (typeof RELEASES)[number]) => tabDomId("patch-version", release.version);

export function PatchNotesView() {
  const [selected, setSelected] = useState(RELEASES[0]);
  return (
    <section className="patch-notes" aria-labelledby="patch-notes-heading">
      <h1 id="patch-notes-heading" className="view-heading view-heading--small">
        Patch Notes
      </h1>
      <div className="patch-notes__body">
        <TabList
          label="Patch versions"
          items={RELEASES}
          selected={selected}
          onSelect={setSelected}
          textOf={(release) => release.label}
          tabId={versionTabId}
          panelId="patch-notes-detail"
          vertical
          className="patch-notes__list"
          tabClassName="patch-notes__version"
        />
        <article id="patch-notes-detail" className="patch-notes__detail" role="tabpanel" aria-labelledby={versionTabId(selected)} aria-live="polite">
          <p className="patch-notes__eyebrow">VERSION {selected.version}</p>
          <h3 className="patch-notes__title">{selected.title}</h3>
          <p className="patch-notes__date">{selected.date}</p>
          {selected.sections.map(([title, changes]) => (
            <section key={title} className="patch-notes__section">
              <h4 className="patch-notes__section-title">{title}</h4>
              <ul className="patch-notes__changes">
                {changes.map((change) => (
                  <li key={change}>• {change}</li>
                ))}
              </ul>
            </section>
          ))}
        </article>
      </div>
    </section>
  );
}
