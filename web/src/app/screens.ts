// Every screen and service the application root hosts, from one place: the
// real component where its work has landed, else a stand-in with the same
// props and outer element (web/src/app/standins). Replacing a stand-in is a
// change of one export here.
export { NavigationShell } from "../screens/shell/NavigationShell";
export { SearchField } from "../screens/shell/SearchField";
export { LibraryTabs, NewsTabs } from "../screens/shell/SubNavigation";

export { Onboarding } from "./standins/Onboarding";
export {
  DiscoverPage,
  HomePage,
  LibraryPage,
  MediaCatalogPage,
  SurprisePage,
  UniversalSearchPage,
} from "./standins/pages";
export { DetailsDialog } from "./standins/DetailsDialog";
export { calendarService } from "../news/calendar";
export { dubSubscriptions } from "../news/notifications";
export { DubNotificationPanel } from "../news/DubNotificationPanel";
export { NotificationInbox } from "../news/NotificationInbox";
export { ReleaseCalendar } from "../news/ReleaseCalendar";
export { WeekTeaser } from "../news/WeekTeaser";
export { AuthDialog, SettingsPage, UpdateBanner, UpdateCard } from "./standins/settings";

// Watch party.
export { createPartySync } from "../party/partySync";
export { getParty, leaveParty, subscribeParty, useParty } from "../party/partyStore";
export { PartyIndicator } from "../party/PartyIndicator";
export { startPartyStatusRelay } from "../party/partyStatus";

// Downloads and offline playback (unsupported until its work lands).
export {
  downloadSummary,
  DownloadsPage,
  downloadsUnsupportedText,
  EpisodeDownloadButton,
  enqueueEpisodeDownload,
  getNativeDownloadItems,
  offlineAudioName,
  offlineTitleDetails,
  openOfflineDownload,
  refreshNativeDownloads,
  resolveOfflinePlayback,
  useDownloadActions,
  useDownloadQueue,
  useNativeDownloads,
  useTitleDownloads,
} from "./standins/downloads";
