import { InfoCard } from "../components/InfoCard";
import { ViewHeading } from "../components/ViewHeading";
import type { Card } from "../home/homeContent";

const COMMUNITY_CARDS: Card[] = [
  { accent: "purple", eyebrow: "OFFICIAL DISCORD", title: "Join the Community", text: "Find groups, share feedback and follow live announcements.", featured: true },
  { accent: "blue", eyebrow: "FORUMS", title: "Discuss and Discover", text: "Class guides, guild recruitment, feedback and technical support.", featured: true },
  { accent: "gold", eyebrow: "CREATOR SPOTLIGHT", title: "Mira Emberwright", text: "Featured creator covering crafting and economy systems." },
  { accent: "purple", eyebrow: "FAN ART", title: "Community Gallery", text: "Explore selected art, screenshots and world-building concepts." },
  { accent: "green", eyebrow: "GUIDES", title: "New Player Hub", text: "Official and community-created guides for launch." },
];

export function CommunityView() {
  return (
    <section className="community-view" aria-labelledby="community-heading" data-node-id="community">
      <ViewHeading id="community-heading">Community</ViewHeading>
      <div className="card-grid card-grid--six card-grid--community">
        {COMMUNITY_CARDS.map((card) => (
          <InfoCard key={card.title} card={card} className="community-card">
            <span className="community-card__soon">Destination coming soon</span>
          </InfoCard>
        ))}
      </div>
    </section>
  );
}
