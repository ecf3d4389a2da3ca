import { Bookmark, CalendarDays, Compass, House, RefreshCw, Search, Settings2, UserRound, WifiOff, type LucideIcon } from "lucide-react";
import type { MouseEvent, ReactNode } from "react";
import { BrandMark } from "../shared/BrandMark";
import { BrandWordmark } from "../shared/BrandWordmark";
import { classNames } from "../shared/classNames";
import { avatarLetter, connectionStatusText, offlineTitle, type ShellAccount } from "./connectionTexts";
import { MediaSectionSwitcher } from "./MediaSectionSwitcher";
import { PageButton } from "./PageButton";
import type { MediaSection } from "./mediaSection";
import { topbarTitle, type PageId } from "./navigationState";

export interface NavigationShellProps {
  page: PageId;
  onPage: (page: PageId) => void;
  newsActive: boolean;
  onNews: () => void;
  mediaSection: MediaSection;
  onMediaSection: (section: MediaSection) => void;
  animeActive: boolean;
  libraryCount: number;
  account: ShellAccount;
  search?: ReactNode;
  onOpenSearch: () => void;
  party?: ReactNode;
  children?: ReactNode;
}

interface NavEntry {
  label: string;
  short: string;
  mobile: string;
  /** The bottom bar's spoken name where its short label says too little. */
  mobileAria?: string;
  icon: LucideIcon;
  active: (props: NavigationShellProps) => boolean;
  open: (props: NavigationShellProps) => void;
}

const navEntries: NavEntry[] = [
  { label: "Startseite", short: "Start", mobile: "Start", icon: House, active: (p) => p.page === "home", open: (p) => p.onPage("home") },
  {
    label: "Entdecken", short: "Entdecken", mobile: "Entdecken", icon: Compass,
    active: (p) => p.page === "discover" || p.page === "surprise", open: (p) => p.onPage("discover"),
  },
  { label: "Neue Folgen", short: "Neu", mobile: "Neu", mobileAria: "Neue Folgen", icon: CalendarDays, active: (p) => p.newsActive, open: (p) => p.onNews() },
  { label: "Meine Liste", short: "Liste", mobile: "Meine Liste", icon: Bookmark, active: (p) => p.page === "library", open: (p) => p.onPage("library") },
  { label: "Einstellungen", short: "Mehr", mobile: "Mehr", icon: Settings2, active: (p) => p.page === "settings", open: (p) => p.onPage("settings") },
];

function BrandLink({ className, onHome }: { className: string; onHome: () => void }) {
  const onClick = (event: MouseEvent<HTMLAnchorElement>) => {
    // The interface has no addresses: the link only selects the start page.
    event.preventDefault();
    onHome();
  };
  return (
    <a className={className} href="#home" aria-label="Tovel Startseite" onClick={onClick}>
      <BrandMark />
      <span className="brand-name">
        <BrandWordmark />
      </span>
    </a>
  );
}

function ConnectionCard({ account, onOpen }: { account: ShellAccount; onOpen: () => void }) {
  if (account.guest) {
    return (
      <button type="button" className="connection-card profile-card" title="Gastmodus – alles bleibt auf diesem Gerät" onClick={onOpen}>
        <span className="profile-avatar">
          <UserRound />
        </span>
        <span className="connection-text">
          <b>Gast</b>
          <small>Nur auf diesem Gerät</small>
        </span>
      </button>
    );
  }
  return (
    <button
      type="button"
      className={classNames("connection-card profile-card", account.online && "is-online")}
      title={account.online ? "Server verbunden" : offlineTitle}
      onClick={onOpen}
    >
      <span className="profile-avatar">
        {avatarLetter(account.username)}
        <span className="connection-dot" />
      </span>
      <span className="connection-text">
        <b>{account.username}</b>
        <small>{connectionStatusText(account)}</small>
      </span>
    </button>
  );
}

function OnlineState({ account }: { account: ShellAccount }) {
  if (account.guest) {
    return (
      <div className="online-pill is-guest" role="status" title="Gastmodus – keine Synchronisierung" aria-label="Gastmodus">
        <UserRound />
        <em>Gast</em>
      </div>
    );
  }
  const quiet = account.online && account.pending <= 0;
  return (
    <>
      <button
        type="button"
        className="icon-button sync-button"
        title="Synchronisieren"
        aria-label="Synchronisieren"
        disabled={!!account.syncing}
        onClick={account.onSync}
      >
        <RefreshCw className={account.syncing ? "spin" : undefined} />
      </button>
      <div
        className={classNames("online-pill", account.online ? "online" : "is-offline", quiet && "is-quiet")}
        role="status"
        title={account.online ? "Online" : offlineTitle}
        aria-label={account.online ? "Online" : "Offline"}
      >
        {account.online ? <span /> : <WifiOff />}
        <em>{account.online ? "Online" : "Offline"}</em>
        {account.pending > 0 ? <b>{account.pending}</b> : null}
      </div>
    </>
  );
}

/** Sidebar, top bar and bottom bar around the page the root shows. */
export function NavigationShell(props: NavigationShellProps) {
  const { page, onPage, mediaSection, onMediaSection, libraryCount, account, search, onOpenSearch, party, children } = props;
  const home = () => onPage("home");
  return (
    <>
      <aside className="sidebar">
        <BrandLink className="brand" onHome={home} />
        <nav className="side-nav" aria-label="Hauptnavigation">
          {navEntries.map(({ label, short, icon: Icon, active, open }) => (
            <PageButton key={label} className="nav-item" active={active(props)} label={label} title={label} onClick={() => open(props)}>
              <Icon />
              <span className="nav-label">{label}</span>
              <span className="nav-short" aria-hidden="true">
                {short}
              </span>
              {label === "Meine Liste" && libraryCount > 0 ? <small>{libraryCount}</small> : null}
            </PageButton>
          ))}
        </nav>
        <div className="sidebar-bottom">
          <ConnectionCard account={account} onOpen={() => onPage("settings")} />
        </div>
      </aside>
      <main className="main-area">
        <header className="topbar">
          <BrandLink className="mobile-brand" onHome={home} />
          <MediaSectionSwitcher value={mediaSection} onChange={onMediaSection} />
          <span className="topbar-title">{topbarTitle(page, mediaSection)}</span>
          {search}
          <button type="button" className="icon-button topbar-search-button" aria-label="Suche öffnen" title="Suchen" onClick={onOpenSearch}>
            <Search />
          </button>
          {party}
          <OnlineState account={account} />
        </header>
        {children}
      </main>
      <nav className="mobile-nav" aria-label="Hauptnavigation mobil">
        {navEntries.map(({ label, mobile, mobileAria, icon: Icon, active, open }) => (
          <PageButton key={label} className="mobile-nav-item" active={active(props)} label={mobileAria} onClick={() => open(props)}>
            <Icon />
            <span>{mobile}</span>
          </PageButton>
        ))}
      </nav>
    </>
  );
}
