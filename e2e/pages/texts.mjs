// The texts the walks expect, in one table for both engines.
export const texts = {
  home: {
    hero: "Sternenfluss",
    heroText: "Eine Lotsin führt Frachter durch den Nebel.",
    chips: ["Action", "Fantasy", "Raumfahrt"],
    eyebrows: ["Für dich", "Genre", "Genre"],
    genres: ["Action", "Fantasy"],
    nudge: "Deine Liste ist noch leer",
    attribution: "Titelinfos, Cover und Genres: AniList. Streams kommen weiterhin aus deinen Quellen.",
    link: "noopener noreferrer",
    pwned: null,
  },
  details: {
    play: "Erste Folge",
    meta: "2 Staffeln · 18 Folgen",
    badges: ["Katalogangabe: Deutsche Synchronisation"],
    note: "Katalog: Deutsch",
    mal: true,
    hint: "Downloads sind in der installierten App verfügbar.",
  },
  continueHero: { title: "Sternenfluss", line: "Staffel 1 · Folge 2", button: "Nächste Folge" },
  universal: {
    alert: "Nicht alle Bereiche konnten durchsucht werden",
    groups: ["universal-anime", "universal-series"],
    kind: "series",
  },
  film: { play: "Film ansehen", eyebrow: "Film · 2002", select: false, row: "Film abspielen" },
};
