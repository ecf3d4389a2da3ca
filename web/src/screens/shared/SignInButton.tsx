// The sign-in button of the screens a guest cannot use; nothing without a sign-in to open.
import { LogIn } from "lucide-react";

export interface SignInButtonProps {
  onSignIn?: () => void;
  /** "Erneut anmelden" as the main action, after the sign-in expired. */
  again?: boolean;
  /** The main action of its view; by default only "Erneut anmelden" is. */
  primary?: boolean;
  className?: string;
}

export function SignInButton({ onSignIn, again = false, primary = again, className }: SignInButtonProps) {
  if (!onSignIn) return null;
  const kind = primary ? "primary-button" : "outline-button";
  return (
    <button type="button" className={className ? `${kind} ${className}` : kind} onClick={onSignIn}>
      <LogIn size={18} aria-hidden="true" />
      {again ? "Erneut anmelden" : "Anmelden"}
    </button>
  );
}
