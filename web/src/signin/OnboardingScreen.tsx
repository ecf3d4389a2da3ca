// The full-window start screen shown while neither an account nor the guest
// mode is chosen (first start, after signing out, after a lost sign-in).
import { Activity, CloudOff, LogIn, UserPlus, UserRound } from "lucide-react";
import { useState } from "react";
import { continueAsGuest, useAccount } from "../account/accountStore";
import { BrandMark } from "../screens/shared/BrandMark";
import { AuthForm } from "./AuthForm";

type Step = "welcome" | "signin" | "signup";

export function OnboardingScreen() {
  const account = useAccount();
  const [step, setStep] = useState<Step>("welcome");
  return (
    <main className="onboarding">
      <div className="onboarding-art" aria-hidden="true">
        <span className="sun-disc" />
        <span className="mountain" />
      </div>
      <div className="onboarding-column">
        <section className={`onboarding-card is-${step}`}>
          {step === "welcome" ? (
            <div className="welcome">
              <BrandMark className="welcome-mark" />
              <span className="welcome-eyebrow">Tovel</span>
              <h1>Willkommen</h1>
              <p className="welcome-lead">Anime finden, ansehen und genau dort weitermachen, wo du aufgehört hast.</p>
              {account.error ? (
                <p className="auth-error welcome-status" role="status">
                  {account.error}
                </p>
              ) : null}
              <div className="welcome-actions">
                <button type="button" className="primary-button" onClick={() => setStep("signin")}>
                  <LogIn size={18} aria-hidden="true" />
                  Anmelden
                </button>
                <button type="button" className="outline-button" onClick={() => setStep("signup")}>
                  <UserPlus size={18} aria-hidden="true" />
                  Konto erstellen
                </button>
                <button type="button" className="text-button" onClick={() => continueAsGuest()}>
                  <UserRound size={18} aria-hidden="true" />
                  Als Gast weiter
                </button>
              </div>
              <p className="welcome-note">
                <CloudOff size={14} aria-hidden="true" />
                Als Gast bleibt alles nur auf diesem Gerät. Nur mit Konto wird synchronisiert.
              </p>
            </div>
          ) : (
            <AuthForm mode={step} onModeChange={setStep} onBack={() => setStep("welcome")} />
          )}
        </section>
        <p className="onboarding-diagnostics">
          <Activity size={14} aria-hidden="true" />
          Technische Diagnosen (Fehlercodes, App-Version, Plattform, Geräteklasse) sind standardmäßig an – ohne Titel,
          Suchbegriffe oder Passwörter. Abschalten unter Mehr › Datenschutz &amp; Diagnosen.
        </p>
      </div>
    </main>
  );
}
