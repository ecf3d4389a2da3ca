// The page's one host bridge. Every other module imports the native side
// from here and from nowhere else.
import { createHostBridge } from "./hostBridge";

const bridge = createHostBridge(window);

export const {
  nativePlayer,
  nativeUpdates,
  nativeDownloads,
  nativeProfile,
  nativeTokens,
  fetchSource,
  fetchCover,
  openAniListPage,
  sendPartyStatus,
  nativeRequest,
  activePlayerSession,
  onActivePlayerSession,
  setLocalPlayerSink,
} = bridge;

export type {
  Accent,
  Capabilities,
  DownloadProgressEvent,
  PlayerCommand,
  PlayerEvent,
  PlayerOptions,
  UpdateInfo,
  Unsubscribe,
} from "./types";
