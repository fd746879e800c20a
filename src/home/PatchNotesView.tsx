import { useState } from "react";
import { RELEASES } from "./homeContent";

export function PatchNotesView() {
  const [selected, setSelected] = useState(RELEASES[0]);
  return (
    <section className="patch-notes" aria-labelledby="patch-notes-heading">
      <h2 id="patch-notes-heading" className="view-heading view-heading--small">
        Patch Notes
      </h2>
      <div className="patch-notes__body">
        <div className="patch-notes__list" role="group" aria-label="Patch versions">
          {RELEASES.map((release) => (
            <button
              key={release.version}
              type="button"
              className={release === selected ? "patch-notes__version patch-notes__version--current" : "patch-notes__version"}
              aria-current={release === selected ? "true" : undefined}
              onClick={() => setSelected(release)}
            >
              {release.label}
            </button>
          ))}
        </div>
        <article className="patch-notes__detail" aria-live="polite">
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
