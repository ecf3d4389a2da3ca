// Stand-in for the first-start screen until the settings and accounts work lands:
// guest mode and the sign-in form, enough to reach the interface.
import { useState, type FormEvent } from "react";
import { continueAsGuest, signIn, useAccount } from "../../account/accountStore";

export function Onboarding() {
  const account = useAccount();
  const [form, setForm] = useState(false);
  const [username, setUsername] = useState("");
  const [password, setPassword] = useState("");
  const submit = (event: FormEvent) => {
    event.preventDefault();
    void signIn(username, password).catch(() => undefined);
  };
  return (
    <main className="onboarding">
      <h1>Willkommen bei Tovel</h1>
      {form ? (
        <form className="onboarding-form" onSubmit={submit}>
          <input name="username" autoComplete="username" value={username} onChange={(e) => setUsername(e.target.value)} />
          <input
            name="password"
            type="password"
            autoComplete="current-password"
            value={password}
            onChange={(e) => setPassword(e.target.value)}
          />
          <button type="submit" className="primary-button" disabled={account.busy}>
            Anmelden
          </button>
        </form>
      ) : (
        <button type="button" className="primary-button" onClick={() => setForm(true)}>
          Anmelden
        </button>
      )}
      <button type="button" className="outline-button" onClick={() => continueAsGuest()}>
        Als Gast weiter
      </button>
      {account.error ? <p role="alert">{account.error}</p> : null}
    </main>
  );
}
