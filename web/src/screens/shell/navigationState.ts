// The page state of the interface: current page and media section, both
// search queries, the remembered news page and the few flags that follow a
// page change. The application root calls this hook once and hands its parts
// to the navigation shell and the pages.
import { useCallback, useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";
import { mediaKind } from "../shared/progress";
import { kindOfSection, mediaSectionLabels, sectionOfKind, useMediaSection, type MediaSection } from "./mediaSection";

export const pageIds = ["home", "discover", "surprise", "library", "calendar", "notifications", "settings"] as const;
export type PageId = (typeof pageIds)[number];
export type NewsPage = "calendar" | "notifications";

export const pageTitles: Record<PageId, string> = {
  home: "Startseite",
  discover: "Entdecken",
  surprise: "Überrasch mich",
  library: "Meine Liste",
  calendar: "Neue Folgen",
  notifications: "Neue Folgen",
  settings: "Einstellungen",
};

/** The top bar's title: the section's name on the series and film home pages. */
export function topbarTitle(page: PageId, section: MediaSection): string {
  return page === "home" && section !== "anime" ? mediaSectionLabels[section] : pageTitles[page];
}

export const isNewsPage = (page: PageId): page is NewsPage => page === "calendar" || page === "notifications";

/** The pages that keep their section's catalog; the others belong to the whole app. */
export const pageScope = (page: PageId): "media" | "app" =>
  page === "home" || page === "discover" || page === "library" ? "media" : "app";

export interface SettingsGroupRequest {
  id: string;
  nonce: number;
}

export interface SearchFieldForm {
  value: string;
  label: string;
  placeholder: string;
  onChange: (text: string) => void;
  onClear: () => void;
  ref: RefObject<HTMLInputElement | null>;
}

export interface NavigationOptions {
  /** The user's `universalSearch` setting; anything but false means on. */
  universalSearch?: boolean;
  /** Runs first when the user picks a page in the shell (the root cancels a playback start there). */
  onShellPage?: () => void;
}

export interface SectionChangeOptions {
  preserveSearch?: boolean;
}

export interface NavigationState {
  page: PageId;
  /** A page chosen in the shell. */
  onPage: (page: PageId) => void;
  /** A page change the interface makes by itself. */
  openPage: (page: PageId) => void;
  newsActive: boolean;
  lastNewsPage: NewsPage;
  onNews: () => void;
  mediaSection: MediaSection;
  onMediaSection: (section: MediaSection, options?: SectionChangeOptions) => void;
  animeActive: boolean;
  kind: ReturnType<typeof kindOfSection>;
  universalSearch: boolean;
  globalQuery: string;
  setGlobalQuery: (text: string) => void;
  sectionQuery: string;
  setSectionQuery: (text: string) => void;
  surpriseFromDiscover: boolean;
  openSurpriseFromDiscover: () => void;
  settingsGroup: SettingsGroupRequest | null;
  requestSettingsGroup: (id: string) => void;
  search: SearchFieldForm;
  onOpenSearch: () => void;
  /** Switches to the section of a title opened from elsewhere, keeping the global query. */
  openTitleInSection: (title: { media_type?: unknown }) => void;
}

const searchLimit = 200;
const clip = (text: string) => text.slice(0, searchLimit);

function scrollToTopAtOnce() {
  try {
    // "instant" also beats a smooth scroll-behavior of the stylesheet.
    window.scrollTo({ top: 0, left: 0, behavior: "instant" });
  } catch {
    // Environments without scrolling have nothing to move.
  }
}

export function useNavigationState(options: NavigationOptions = {}): NavigationState {
  const universalSearch = options.universalSearch !== false;
  const onShellPageRef = useRef(options.onShellPage);
  onShellPageRef.current = options.onShellPage;

  const [page, setPage] = useState<PageId>("home");
  const [lastNewsPage, setLastNewsPage] = useState<NewsPage>("calendar");
  const [surpriseFromDiscover, setSurpriseFromDiscover] = useState(false);
  const [settingsGroup, setSettingsGroup] = useState<SettingsGroupRequest | null>(null);
  const [mediaSection, storeSection] = useMediaSection();
  const [globalQuery, setGlobal] = useState("");
  const [sectionQuery, setSection] = useState("");
  const searchRef = useRef<HTMLInputElement | null>(null);
  const focusSearchOnDiscover = useRef(false);

  const openPage = useCallback((next: PageId) => {
    setPage(next);
    if (isNewsPage(next)) setLastNewsPage(next);
    if (next !== "surprise") setSurpriseFromDiscover(false);
    if (next !== "settings") setSettingsGroup(null);
  }, []);

  const onPage = useCallback(
    (next: PageId) => {
      onShellPageRef.current?.();
      openPage(next);
    },
    [openPage],
  );

  const previousPage = useRef(page);
  useLayoutEffect(() => {
    if (previousPage.current === page) return;
    previousPage.current = page;
    scrollToTopAtOnce();
    if (page === "discover" && focusSearchOnDiscover.current) {
      focusSearchOnDiscover.current = false;
      searchRef.current?.focus();
    }
  }, [page]);

  const onNews = useCallback(() => onPage(lastNewsPage), [onPage, lastNewsPage]);

  const onMediaSection = useCallback(
    (next: MediaSection, change: SectionChangeOptions = {}) => {
      storeSection(next);
      setSection("");
      if (universalSearch && !change.preserveSearch) setGlobal("");
      if (next !== "anime" && (page === "surprise" || isNewsPage(page))) openPage("home");
    },
    [storeSection, universalSearch, page, openPage],
  );

  const openTitleInSection = useCallback(
    (title: { media_type?: unknown }) => {
      const target = sectionOfKind(mediaKind(title));
      if (target !== mediaSection) onMediaSection(target, { preserveSearch: true });
    },
    [mediaSection, onMediaSection],
  );

  const onOpenSearch = useCallback(() => {
    if (page === "discover") {
      searchRef.current?.focus();
      return;
    }
    focusSearchOnDiscover.current = true;
    onPage("discover");
  }, [page, onPage]);

  const openSurpriseFromDiscover = useCallback(() => {
    openPage("surprise");
    setSurpriseFromDiscover(true);
  }, [openPage]);

  const requestSettingsGroup = useCallback(
    (id: string) => {
      openPage("settings");
      setSettingsGroup({ id, nonce: Date.now() });
    },
    [openPage],
  );

  const search = useMemo<SearchFieldForm>(() => {
    const focusInput = () => searchRef.current?.focus();
    if (universalSearch || mediaSection === "anime") {
      const label = universalSearch ? "Titel suchen – Anime, Serien und Filme" : "Anime suchen";
      return {
        value: globalQuery,
        label,
        placeholder: universalSearch ? "Titel suchen" : label,
        onChange: (text) => {
          setGlobal(clip(text));
          openPage("discover");
        },
        onClear: () => {
          setGlobal("");
          focusInput();
        },
        ref: searchRef,
      };
    }
    const label = `${mediaSectionLabels[mediaSection]} suchen`;
    return {
      value: sectionQuery,
      label,
      placeholder: label,
      onChange: (text) => {
        setSection(clip(text));
        if (page !== "discover" && page !== "home") openPage("discover");
      },
      onClear: () => {
        setSection("");
        focusInput();
      },
      ref: searchRef,
    };
  }, [universalSearch, mediaSection, globalQuery, sectionQuery, page, openPage]);

  return {
    page,
    onPage,
    openPage,
    newsActive: isNewsPage(page),
    lastNewsPage,
    onNews,
    mediaSection,
    onMediaSection,
    animeActive: mediaSection === "anime",
    kind: kindOfSection(mediaSection),
    universalSearch,
    globalQuery,
    setGlobalQuery: (text: string) => setGlobal(clip(text)),
    sectionQuery,
    setSectionQuery: (text: string) => setSection(clip(text)),
    surpriseFromDiscover,
    openSurpriseFromDiscover,
    settingsGroup,
    requestSettingsGroup,
    search,
    onOpenSearch,
    openTitleInSection,
  };
}

/** Classes and attributes of the root's wrapper around the shell; the stylesheet keys on them. */
export function shellFrameProps(page: PageId, section: MediaSection, status: "quiet" | "notice") {
  return {
    className: `app-shell ms-shell ms-shell--${section}`,
    "data-page": page,
    "data-scope": pageScope(page),
    "data-status": status,
  };
}
