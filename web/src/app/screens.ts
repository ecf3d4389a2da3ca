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
export { calendarService } from "../news/calendar";
export { dubSubscriptions } from "../news/notifications";
export { DubNotificationPanel } from "../news/DubNotificationPanel";
export { NotificationInbox } from "../news/NotificationInbox";
export { ReleaseCalendar } from "../news/ReleaseCalendar";
export { WeekTeaser } from "../news/WeekTeaser";

// Watch party.
export { createPartySync } from "../party/partySync";
export { getParty, leaveParty, subscribeParty, useParty } from "../party/partyStore";
export { PartyIndicator } from "../party/PartyIndicator";
export { startPartyStatusRelay } from "../party/partyStatus";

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
