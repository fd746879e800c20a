// The home view's fixed page content.
export type Accent = "blue" | "purple" | "gold" | "green";
export type Card = { accent: Accent; eyebrow: string; title: string; text: string; featured?: boolean };

export const OVERVIEW_CARDS: Card[] = [
  { accent: "blue", eyebrow: "CURRENT EVENT", title: "Starfall Festival", text: "Ends in 6d. Earn exclusive cosmetics and titles." },
  { accent: "purple", eyebrow: "LATEST UPDATE", title: "Version 1.2.3", text: "New raid, balance changes and quality-of-life improvements." },
  { accent: "gold", eyebrow: "MAINTENANCE", title: "Routine Maintenance", text: "July 12, 02:00–06:00 UTC." },
];

export const EVENT_CARDS: Card[] = [
  { accent: "blue", eyebrow: "FEATURED", title: "Starfall Festival", text: "Complete daily challenges, collect starlight tokens and unlock an exclusive mount.", featured: true },
  { accent: "gold", eyebrow: "UPCOMING", title: "Siege of Northvale", text: "World event begins July 18. Defend the realm and earn faction rewards.", featured: true },
  { accent: "green", eyebrow: "WEEKEND BONUS", title: "Double Profession XP", text: "All gathering and crafting professions gain 100% bonus XP." },
  { accent: "purple", eyebrow: "COMMUNITY EVENT", title: "Creator Challenge", text: "Watch participating creators and unlock account-wide drops." },
  { accent: "blue", eyebrow: "CALENDAR", title: "July Schedule", text: "View maintenance, event windows and competitive season dates." },
];

export const NEWS_CARDS: Card[] = [
  { accent: "purple", eyebrow: "DEVELOPER UPDATE", title: "Building the World of Torvane", text: "A deep dive into world streaming, social systems and our launch roadmap.", featured: true },
  { accent: "gold", eyebrow: "ANNOUNCEMENT", title: "Founder Packs", text: "Founder rewards and early supporter cosmetics are now available.", featured: true },
  { accent: "blue", eyebrow: "COMMUNITY", title: "July Spotlight", text: "Meet the creators behind this month’s featured guilds." },
  { accent: "green", eyebrow: "TECHNICAL", title: "Performance Blog", text: "How we reduced loading times and memory usage." },
  { accent: "purple", eyebrow: "ROADMAP", title: "What’s Next", text: "Preview upcoming zones, classes and account systems." },
];

export type Release = { version: string; label: string; title: string; date: string; sections: [string, string[]][] };

export const RELEASES: Release[] = [
  {
    version: "1.2.3",
    label: "1.2.3 — Live",
    title: "Eclipse Citadel",
    date: "July 10, 2026",
    sections: [
      ["NEW CONTENT", ["Added the Eclipse Citadel raid", "Introduced account-wide progression milestones", "Added 42 new crafting recipes"]],
      ["BALANCE", ["Improved tank threat generation", "Reduced early-game mana costs", "Adjusted crowd-control diminishing returns"]],
      ["FIXES", ["Fixed disconnect during realm transfer", "Fixed launcher repair loop", "Improved shader compilation stability"]],
    ],
  },
  { version: "1.2.2", label: "1.2.2", title: "Citadel Preparations", date: "July 3, 2026", sections: [["FIXES", ["Improved patch verification", "Fixed intermittent login timeout"]]] },
  { version: "1.2.1", label: "1.2.1", title: "Realm Stability", date: "June 25, 2026", sections: [["FIXES", ["Improved realm connection recovery", "Reduced memory usage in crowded hubs"]]] },
  { version: "1.2.0", label: "1.2.0 — Ascension", title: "Season of Ascension", date: "June 18, 2026", sections: [["NEW CONTENT", ["Launched Season of Ascension", "Added account progression milestones"]]] },
  { version: "1.1.8", label: "1.1.8", title: "Quality Update", date: "June 8, 2026", sections: [["FIXES", ["Improved launcher repair reliability", "Fixed several UI focus issues"]]] },
];

export const HOME_TABS = ["Overview", "Events", "News", "Patch Notes"] as const;
export type HomeTab = (typeof HOME_TABS)[number];
