// The bridge's own failure texts, shown to the user as they stand.
export const texts = {
  playerWithoutHost: "Für diesen Player bitte die Android- oder Desktop-App öffnen.",
  sourceWithoutHost: "Ohne Server funktioniert die Quellensuche in der installierten App.",
  sourceAborted: "Quellenanfrage abgebrochen.",
  coverWithoutHost: "Native Cover-Verbindung nicht verfügbar.",
  aniListRefused: "AniList-Adresse nicht freigegeben.",
  updatesUnsupported: "Updates werden auf dieser Plattform nicht unterstützt.",
  downloadsUnsupported: "Downloads sind in der installierten App verfügbar.",
  noMessageHost: "Native Verbindung nicht verfügbar.",
  messageTimeout: "Native Anfrage hat zu lange gedauert.",
  credentialsInvalid: "Anmeldedaten ungültig.",
} as const;
