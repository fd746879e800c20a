import type { LauncherStateSnapshot, PlaySnapshot } from "../commands/launcher";
import type { PlayStatus } from "../app/primaryAction";
import type { ShellView } from "../app/Sidebar";
import { Button } from "../components/Button";
import { FOCUS_SCOPE } from "../components/focusRescue";
import { CardGrid } from "../components/InfoCard";
import { tabDomId, TabList } from "../components/TabList";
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
          <h1 className="hero-card__heading" aria-label="Your legend begins here">
            YOUR LEGEND
            <br />
            BEGINS HERE
          </h1>
          <p className="hero-card__text">Season of Ascension is live. Discover new dungeons, progression and account-wide rewards.</p>
          <Button className="hero-card__action">LEARN MORE</Button>
        </section>
        <CardGrid cards={OVERVIEW_CARDS} className="overview__cards" />
      </div>
      <StatusPanel {...props} onPatchNotes={() => props.onTab("Patch Notes")} />
    </div>
  );
}

const homeTabId = (name: HomeTab) => tabDomId("home-tab", name);

export function HomeView(props: HomeViewProps) {
  const { tab, onTab } = props;
  return (
    <section className="home-view" aria-label="Home" data-node-id="home" {...FOCUS_SCOPE}>
      <TabList
        label="Home content"
        items={HOME_TABS}
        selected={tab}
        onSelect={onTab}
        textOf={(name) => name}
        tabId={homeTabId}
        panelId="home-panel"
        className="home-tabs"
        tabClassName="home-tabs__tab"
      />
      <div id="home-panel" className="home-view__panel" role="tabpanel" aria-labelledby={homeTabId(tab)}>
        {tab === "Overview" ? <Overview {...props} /> : null}
        {tab === "Events" ? (
          <section className="card-grid-view" aria-labelledby="events-heading">
            <h1 id="events-heading" className="view-heading view-heading--small">
              Events
            </h1>
            <p className="view-description">Limited-time activities, rewards and schedules.</p>
            <CardGrid cards={EVENT_CARDS} className="card-grid--six" />
          </section>
        ) : null}
        {tab === "News" ? (
          <section className="card-grid-view" aria-labelledby="news-heading">
            <h1 id="news-heading" className="view-heading view-heading--small">
              News
            </h1>
            <CardGrid cards={NEWS_CARDS} className="card-grid--six" />
          </section>
        ) : null}
        {tab === "Patch Notes" ? <PatchNotesView /> : null}
      </div>
    </section>
  );
}
