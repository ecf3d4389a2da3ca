// The texts of the connection card and the online pill.

export interface ShellAccount {
  guest: boolean;
  username?: string | null;
  online: boolean;
  pending: number;
  syncing?: boolean;
  onSync?: () => void;
}

export function avatarLetter(username: string | null | undefined): string {
  const first = Array.from((username ?? "").trim())[0];
  return first ? first.toUpperCase() : "?";
}

export function pendingText(count: number): string {
  return `${count} Änderung${count === 1 ? "" : "en"} ausstehend`;
}

/** The line below the user name. */
export function connectionStatusText(account: Pick<ShellAccount, "online" | "pending">): string {
  if (!account.online) return "Offline · lokal gespeichert";
  return account.pending > 0 ? pendingText(account.pending) : "Synchronisiert";
}

export const offlineTitle = "Offline – Änderungen bleiben lokal gespeichert";

/** "quiet" for a guest or when online with nothing pending, else "notice". */
export function shellStatus(account: Pick<ShellAccount, "guest" | "online" | "pending">): "quiet" | "notice" {
  return account.guest || (account.online && account.pending <= 0) ? "quiet" : "notice";
}
