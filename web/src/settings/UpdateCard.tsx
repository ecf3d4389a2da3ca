// The update card of the settings section "App-Updates" and the banner at the
// head of the root's notices; both read the page's one update store.
import { CircleAlert, Download, LoaderCircle, RefreshCw, X } from "lucide-react";
import { useAppUpdate, type UpdateRelease } from "./updateStore";

const dateStyle = new Intl.DateTimeFormat("de-DE", { dateStyle: "medium" });

function publishedDate(release: UpdateRelease): string {
  if (typeof release.publishedAt !== "string" || release.publishedAt === "") return "";
  const time = Date.parse(release.publishedAt);
  return Number.isFinite(time) ? dateStyle.format(time) : "";
}

const statusLine: Record<string, string> = {
  checking: "Wird geprüft …",
  current: "Tovel ist aktuell",
  error: "Prüfung fehlgeschlagen",
};

export function UpdateCard() {
  const update = useAppUpdate();
  const offered = update.status === "available" || update.status === "downloading" || update.status === "ready";
  const heading = offered ? "Update verfügbar" : update.status === "unsupported" ? "Manuelle Updates" : "Version";
  const progress = Math.round(update.progress);
  return (
    <section className="settings-card update-card" aria-labelledby="update-heading">
      <h2 id="update-heading" className="settings-title">
        {heading}
      </h2>
      <p className="card-subtitle">Liste und Fortschritt bleiben bei jedem Update erhalten.</p>
      {update.status === "unsupported" ? (
        // The desktop host always supports updates; this only names the way.
        <p className="connection-copy">{update.error}</p>
      ) : offered && update.release ? (
        <>
          <div className="update-release">
            <p>
              Version <b>{update.release.version}</b>
              {publishedDate(update.release) ? ` · ${publishedDate(update.release)}` : null}
            </p>
            {typeof update.release.notes === "string" && update.release.notes !== "" ? (
              <p className="update-notes">{update.release.notes}</p>
            ) : null}
            {update.status === "downloading" ? (
              <div
                className="update-progress"
                role="progressbar"
                aria-label="Update wird geladen"
                aria-valuemin={0}
                aria-valuemax={100}
                aria-valuenow={progress}
              >
                <span style={{ width: `${update.progress}%` }} />
              </div>
            ) : null}
          </div>
          <div className="account-actions">
            <button
              type="button"
              className="primary-button"
              disabled={update.status === "downloading"}
              onClick={() => void update.installUpdate()}
            >
              {update.status === "downloading" ? (
                <>
                  <LoaderCircle size={18} className="spin" aria-hidden="true" />
                  {`Wird geladen … ${progress} %`}
                </>
              ) : (
                <>
                  <Download size={18} aria-hidden="true" />
                  {update.status === "ready" ? "Jetzt installieren" : "Jetzt updaten"}
                </>
              )}
            </button>
            {update.status === "available" ? (
              <button type="button" className="text-button" onClick={update.deferUpdate}>
                Später
              </button>
            ) : null}
          </div>
        </>
      ) : (
        <>
          <div className="connection-status">
            <div className="connection-copy">
              <b>{statusLine[update.status] ?? "Noch nicht geprüft"}</b>
              <small>
                {update.status === "error"
                  ? "Wiedergabe und lokale Daten sind davon nicht betroffen."
                  : "Ohne Verbindung wird später erneut geprüft."}
              </small>
            </div>
          </div>
          <div className="account-actions">
            <button
              type="button"
              className="outline-button"
              disabled={update.status === "checking"}
              onClick={() => void update.checkForUpdates({ manual: true })}
            >
              <RefreshCw size={18} className={update.status === "checking" ? "spin" : undefined} aria-hidden="true" />
              Nach Updates suchen
            </button>
          </div>
        </>
      )}
      {update.error && update.status !== "unsupported" ? (
        <p className="auth-error" role="status">
          <CircleAlert size={16} aria-hidden="true" />
          {update.error}
        </p>
      ) : null}
    </section>
  );
}

export function UpdateBanner({ hidden, onDetails }: { hidden: boolean; onDetails: () => void }) {
  const update = useAppUpdate();
  if (hidden || update.status !== "available" || !update.release) return null;
  return (
    <div className="update-banner" role="status">
      <Download size={20} aria-hidden="true" />
      <span className="update-banner-copy">
        <b>Update verfügbar</b>
        <small>Version {update.release.version}</small>
      </span>
      <button type="button" className="text-button" onClick={onDetails}>
        Details
      </button>
      <button type="button" className="primary-button" onClick={() => void update.installUpdate()}>
        Jetzt updaten
      </button>
      <button type="button" className="icon-button banner-close" aria-label="Später" onClick={update.deferUpdate}>
        <X size={16} aria-hidden="true" />
      </button>
    </div>
  );
}
