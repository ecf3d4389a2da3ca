import { Bell, Bookmark, CalendarDays, CircleAlert, Download } from "lucide-react";
import { classNames } from "../shared/classNames";
import type { NewsPage } from "./navigationState";

export type LibraryTab = "saved" | "downloads";

const entries = (count: number) => `${count} ${count === 1 ? "Eintrag" : "Einträge"}`;
const failures = (count: number) => `${count} ${count === 1 ? "Download fehlgeschlagen" : "Downloads fehlgeschlagen"}`;

export interface LibraryTabsProps {
  tab: LibraryTab;
  onTab: (tab: LibraryTab) => void;
  /** Download entries of the section's kind. */
  count: number;
  /** Failed downloads over all kinds. */
  failed: number;
}

/** "Merkliste" and "Downloads" above the library, shown only where downloads are supported. */
export function LibraryTabs({ tab, onTab, count, failed }: LibraryTabsProps) {
  return (
    <nav className="subnav library-tabs" aria-label="Bereiche in Meine Liste">
      <button
        type="button"
        className={classNames("library-tab", tab === "saved" && "active")}
        aria-current={tab === "saved" ? "page" : undefined}
        onClick={() => onTab("saved")}
      >
        <Bookmark />
        Merkliste
      </button>
      <button
        type="button"
        className={classNames("library-tab", tab === "downloads" && "active")}
        aria-current={tab === "downloads" ? "page" : undefined}
        onClick={() => onTab("downloads")}
      >
        <Download />
        Downloads
        {count > 0 ? <small aria-label={entries(count)}>{count}</small> : null}
        {failed > 0 ? (
          <span className="tab-alert" role="img" aria-label={failures(failed)} title="Fehlgeschlagene Downloads">
            <CircleAlert />
          </span>
        ) : null}
      </button>
    </nav>
  );
}

export function NewsTabs({ page, onPage }: { page: NewsPage; onPage: (page: NewsPage) => void }) {
  const tabs = [
    { id: "calendar" as const, label: "Kalender", Icon: CalendarDays },
    { id: "notifications" as const, label: "Benachrichtigungen", Icon: Bell },
  ];
  return (
    <nav className="subnav library-tabs" aria-label="Bereiche in Neue Folgen">
      {tabs.map(({ id, label, Icon }) => (
        <button
          key={id}
          type="button"
          className={classNames("library-tab", page === id && "active")}
          aria-current={page === id ? "page" : undefined}
          onClick={() => onPage(id)}
        >
          <Icon />
          {label}
        </button>
      ))}
    </nav>
  );
}
