import { Bell, Bookmark, CalendarDays, CircleAlert, Download } from "lucide-react";
import { PageButton } from "./PageButton";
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
      <PageButton className="library-tab" active={tab === "saved"} onClick={() => onTab("saved")}>
        <Bookmark />
        Merkliste
      </PageButton>
      <PageButton className="library-tab" active={tab === "downloads"} onClick={() => onTab("downloads")}>
        <Download />
        Downloads
        {count > 0 ? <small aria-label={entries(count)}>{count}</small> : null}
        {failed > 0 ? (
          <span className="tab-alert" role="img" aria-label={failures(failed)} title="Fehlgeschlagene Downloads">
            <CircleAlert />
          </span>
        ) : null}
      </PageButton>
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
        <PageButton key={id} className="library-tab" active={page === id} onClick={() => onPage(id)}>
          <Icon />
          {label}
        </PageButton>
      ))}
    </nav>
  );
}
