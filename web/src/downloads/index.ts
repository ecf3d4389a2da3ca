// The downloads service the application root hosts. Both stores start once
// the account snapshot is ready: the token is read asynchronously, and a
// queue started before would see the sign-in arrive as an account change and
// store its still empty list over the pending orders.
import { getAccountSnapshot, subscribeAccount } from "../account/accountStore";
import { startDownloadQueue } from "./downloadQueue";
import { startNativeDownloads } from "./nativeList";

export { DownloadsPage } from "./DownloadsPage";
export { downloadSummary } from "./downloadRows";
export { EpisodeDownloadButton } from "./EpisodeDownloadButton";
export { offlineAudioName, useDownloadActions } from "./downloadActions";
export { enqueueDownloads, enqueueEpisodeDownload, useDownloadQueue } from "./downloadQueue";
export {
  getNativeDownloadItems,
  offlineTitleDetails,
  openOfflineDownload,
  refreshNativeDownloads,
  resolveOfflinePlayback,
  useNativeDownloads,
} from "./nativeList";

function startWhenReady(): void {
  const start = () => {
    startNativeDownloads();
    startDownloadQueue();
  };
  if (getAccountSnapshot().ready) return start();
  const stop = subscribeAccount(() => {
    if (!getAccountSnapshot().ready) return;
    stop();
    start();
  });
}

startWhenReady();
