import { RefreshCw, WifiOff } from "lucide-react";

export function LoadError({ title, message, onRetry }: { title: string; message?: string; onRetry?: () => void }) {
  return (
    <div className="load-error" role="alert">
      <span className="load-error-icon">
        <WifiOff />
      </span>
      <span>
        <b>{title}</b>
        {message ? <small>{message}</small> : null}
      </span>
      <button type="button" className="outline-button" onClick={onRetry}>
        <RefreshCw />
        Erneut versuchen
      </button>
    </div>
  );
}
