import type { LauncherStateSnapshot, PlaySnapshot } from "../commands/launcher";
import type { PlayStatus } from "../app/primaryAction";
import type { ShellView } from "../app/Sidebar";
import { Button } from "../components/Button";
import { CardGrid } from "../components/InfoCard";
import { EVENT_CARDS, HOME_TABS, NEWS_CARDS, OVERVIEW_CARDS, type HomeTab } from "./homeContent";
import { PatchNotesView } from "./PatchNotesView";
import { StatusPanel } from "./StatusPanel";

type HomeViewProps = {
  tab: HomeTab;
  onTab: (tab: HomeTab) => void;
  launcher: LauncherStateSnapshot | null;
  play: PlaySnapshot | null;
  launchError: string;
  status: PlayStatus;
  versionLabel: string;
  onOpen: (view: ShellView) => void;
};

function Overview(props: Omit<HomeViewProps, "tab">) {
  return (
    <div className="overview">
      <div className="overview__main">
        <section className="hero-card" aria-label="Season of Ascension">
          <h2 className="hero-card__heading" aria-label="Your legend begins here">
            YOUR LEGEND
            <br />
            BEGINS HERE
          </h2>
          <p className="hero-card__text">Season of Ascension is live. Discover new dungeons, progression and account-wide rewards.</p>
          <Button className="hero-card__action">LEARN MORE</Button>
        </section>
        <CardGrid cards={OVERVIEW_CARDS} className="overview__cards" />
      </div>
      <StatusPanel {...props} onPatchNotes={() => props.onTab("Patch Notes")} />
    </div>
  );
}

export function HomeView(props: HomeViewProps) {
  const { tab, onTab } = props;
  return (
    <section className="home-view" aria-label="Home" data-node-id="home">
      <div className="home-tabs" role="tablist" aria-label="Home content">
        {HOME_TABS.map((name) => (
          <button
            key={name}
            type="button"
            role="tab"
            aria-selected={name === tab}
            className={name === tab ? "home-tabs__tab home-tabs__tab--current" : "home-tabs__tab"}
            onClick={() => onTab(name)}
          >
            {name}
          </button>
        ))}
      </div>
      {tab === "Overview" ? <Overview {...props} /> : null}
      {tab === "Events" ? (
        <section className="card-grid-view" aria-labelledby="events-heading">
          <h2 id="events-heading" className="view-heading view-heading--small">
            Events
          </h2>
          <p className="view-description">Limited-time activities, rewards and schedules.</p>
          <CardGrid cards={EVENT_CARDS} className="card-grid--six" />
        </section>
      ) : null}
      {tab === "News" ? (
        <section className="card-grid-view" aria-labelledby="news-heading">
          <h2 id="news-heading" className="view-heading view-heading--small">
            News
          </h2>
          <CardGrid cards={NEWS_CARDS} className="card-grid--six" />
        </section>
      ) : null}
      {tab === "Patch Notes" ? <PatchNotesView /> : null}
    </section>
  );
}
