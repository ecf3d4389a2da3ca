// Minimal application root until the screens land: the navigation shell around
// a placeholder per page, as a guest or a signed-in user of the account store.
import { useSyncExternalStore } from "react";
import { useAccount } from "../account/accountStore";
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
