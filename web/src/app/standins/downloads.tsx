// The downloads service answering "not supported" until the downloads work
// lands: no tab, no download button, no offline copies.
export const downloadsUnsupportedText = "Downloads sind in der installierten App verfügbar.";

export interface DownloadSummaryEntry {
  total: number;
  failed: number;
  active: number;
}

const emptySummary = (): Record<"anime" | "series" | "film", DownloadSummaryEntry> => ({
  anime: { total: 0, failed: 0, active: 0 },
  series: { total: 0, failed: 0, active: 0 },
  film: { total: 0, failed: 0, active: 0 },
});

const nativeDownloads = Object.freeze({ supported: false, items: [] as never[], loading: false, error: "" });
const downloadQueue = Object.freeze({ supported: false, items: [] as never[], error: "" });

export const useNativeDownloads = () => nativeDownloads;
export const getNativeDownloadItems = (): never[] => [];
export const refreshNativeDownloads = () => Promise.resolve();
export const downloadSummary = (_items: unknown[], _orders: unknown[]) => emptySummary();
export const resolveOfflinePlayback = (_title: unknown, _season: number, _episode: number, _audio: string) =>
  Promise.resolve(null);
export const openOfflineDownload = (_id: string): Promise<{ url: string; title: string }> =>
  Promise.reject(new Error("Download ist noch nicht bereit."));
export const offlineTitleDetails = (entry: { anime?: object }) => ({ ...(entry.anime ?? {}), seasons: [] });
export const enqueueEpisodeDownload = (_request: unknown) => Promise.reject(new Error(downloadsUnsupportedText));
export const useDownloadQueue = () => downloadQueue;
export const offlineAudioName = (audio: string) => (audio === "en" ? "Englisch" : "Deutsch");

export function useDownloadActions() {
  return { supported: false, busy: false, remove: () => Promise.resolve(), retry: () => Promise.resolve() };
}

export function useTitleDownloads(_title: unknown, _season: number, _audio: string, notice: (text: string) => void) {
  return {
    supported: false,
    queueError: "",
    busy: false,
    stateOf: (_season: number, _episode: number) => undefined,
    request: () => notice(downloadsUnsupportedText),
    dialog: null,
    hasDownloads: false,
  };
}

export function DownloadsPage(_props: Record<string, unknown>) {
  return <section className="downloads-page" />;
}

export function EpisodeDownloadButton(_props: Record<string, unknown>) {
  return null;
}
