import type { ReactNode } from "react";
import type { Card } from "../home/homeContent";

// A surface card with its accent bar, eyebrow, title and muted text.
export function InfoCard({ card, className, children }: { card: Card; className?: string; children?: ReactNode }) {
  return (
    <article className={["info-card", `info-card--${card.accent}`, card.featured ? "info-card--featured" : "", className].filter(Boolean).join(" ")}>
      <p className="info-card__eyebrow">{card.eyebrow}</p>
      <h3 className="info-card__title">{card.title}</h3>
      <p className="info-card__text">{card.text}</p>
      {children}
    </article>
  );
}

export function CardGrid({ cards, className }: { cards: Card[]; className?: string }) {
  return (
    <div className={["card-grid", className].filter(Boolean).join(" ")}>
      {cards.map((card) => (
        <InfoCard key={card.title} card={card} />
      ))}
    </div>
  );
}
