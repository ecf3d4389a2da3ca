// The sign-in button of the account panels; nothing without a sign-in to open.
import { LogIn } from "lucide-react";

export function SignInButton({ onSignIn, again = false }: { onSignIn?: () => void; again?: boolean }) {
  if (!onSignIn) return null;
  return (
    <button type="button" className={again ? "primary-button" : "outline-button"} onClick={onSignIn}>
      <LogIn size={18} aria-hidden="true" />
      {again ? "Erneut anmelden" : "Anmelden"}
    </button>
  );
}
