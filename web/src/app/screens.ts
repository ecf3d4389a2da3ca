// Every screen and service the application root hosts, from one place: the
// real component where its work has landed, else a stand-in with the same
// props and outer element (web/src/app/standins). Replacing a stand-in is a
// change of one export here.
export { NavigationShell } from "../screens/shell/NavigationShell";
export { SearchField } from "../screens/shell/SearchField";
export { LibraryTabs, NewsTabs } from "../screens/shell/SubNavigation";

export { OnboardingScreen as Onboarding } from "../signin/OnboardingScreen";
export { AuthDialog } from "../signin/AuthDialog";
export { SettingsPageLoader as SettingsPage } from "../settings/SettingsPageLoader";
export { UpdateBanner, UpdateCard } from "../settings/UpdateCard";
export { HomePage } from "../screens/home/HomePage";
export { MediaCatalogPage } from "../screens/catalog/MediaCatalogPage";
export { DiscoverPage, UniversalSearchPage } from "../screens/discover/DiscoverPage";
export { SurprisePage } from "../screens/surprise/LazySurprisePage";
export { LibraryPage } from "../screens/library/LibraryPage";
export { DetailsDialog } from "../screens/details/DetailsDialog";
export {
  calendarService,
  dubSubscriptions,
  DubNotificationPanel,
  NotificationInbox,
  ReleaseCalendar,
  WeekTeaser,
} from "./standins/news";

// Watch party (inactive until its work lands).
export {
  createPartySync,
  getParty,
  leaveParty,
  PartyIndicator,
  startPartyStatusRelay,
  subscribeParty,
  usePartyState,
} from "./standins/party";

// Downloads and offline playback.
export {
  downloadSummary,
  DownloadsPage,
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
} from "../downloads";
