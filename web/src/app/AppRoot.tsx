// Minimal application root until the screens land: the navigation shell around
// a placeholder per page. It starts the bank store at boot (by importing it),
// keeps the document's appearance and performance mode in step with the bank's
// settings, and switches diagnostics on exactly while the bank is ready, a mode
// is chosen and the setting allows it.
import { useEffect, useLayoutEffect, useSyncExternalStore } from "react";
import { getProfileKey, useAccount } from "../account/accountStore";
import { applyAppearance, followSystemAppearance } from "../appearance/appearance";
import { useBank } from "../bank/bankStore";
import { setDiagnosticsEnabled } from "../diagnostics/diagnostics";
import { applyPerformanceMode } from "../performance/performanceMode";
import { EmptyState } from "../screens/shared/EmptyState";
import { shellStatus, type ShellAccount } from "../screens/shell/connectionTexts";
import { NavigationShell } from "../screens/shell/NavigationShell";
import { shellFrameProps, topbarTitle, useNavigationState } from "../screens/shell/navigationState";
import { SearchField } from "../screens/shell/SearchField";
import { NewsTabs } from "../screens/shell/SubNavigation";

function subscribeOnline(listener: () => void) {
  window.addEventListener("online", listener);
  window.addEventListener("offline", listener);
  return () => {
    window.removeEventListener("online", listener);
    window.removeEventListener("offline", listener);
  };
}
const readOnline = () => navigator.onLine;

export function AppRoot() {
  const account = useAccount();
  const { ready, settings } = useBank();
  const profileKey = getProfileKey();
  const { appearance, accent, performance, diagnostics } = settings;

  useLayoutEffect(() => applyAppearance(appearance, accent), [appearance, accent]);
  useLayoutEffect(() => {
    applyPerformanceMode(performance);
  }, [performance]);
  useEffect(() => followSystemAppearance(), []);

  const reporting = ready && account.mode !== null && diagnostics === true;
  useEffect(() => {
    setDiagnosticsEnabled(false);
    setDiagnosticsEnabled(reporting);
    return () => setDiagnosticsEnabled(false);
  }, [reporting, profileKey]);

  const nav = useNavigationState();
  const online = useSyncExternalStore(subscribeOnline, readOnline, () => true);
  const shellAccount: ShellAccount = {
    guest: account.mode !== "account",
    username: account.user?.username ?? "",
    online,
    pending: 0,
  };
  const title = topbarTitle(nav.page, nav.mediaSection);
  return (
    <div {...shellFrameProps(nav.page, nav.mediaSection, shellStatus(shellAccount))}>
      <NavigationShell
        page={nav.page}
        onPage={nav.onPage}
        newsActive={nav.newsActive}
        onNews={nav.onNews}
        mediaSection={nav.mediaSection}
        onMediaSection={nav.onMediaSection}
        animeActive={nav.animeActive}
        libraryCount={0}
        account={shellAccount}
        search={<SearchField {...nav.search} />}
        onOpenSearch={nav.onOpenSearch}
      >
        {nav.page === "calendar" || nav.page === "notifications" ? <NewsTabs page={nav.page} onPage={nav.onPage} /> : null}
        <div className="page-content" key={`${nav.page}:${nav.mediaSection}`}>
          <EmptyState title={title} />
        </div>
      </NavigationShell>
    </div>
  );
}
