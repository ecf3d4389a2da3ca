// The sign-in form's own rules: the input check that runs before any request,
// and the guard that swallows the stray second click of a double click on
// the submit button while the interface behind it changes.
export type AuthMode = "signin" | "signup";

const USERNAME = /^[A-Za-z0-9_.-]{3,32}$/;
export const PASSWORD_MAX_CODE_POINTS = 128;

export const authTexts = {
  username: "Benutzername: 3–32 Zeichen, nur Buchstaben, Ziffern sowie _ . -",
  emptyPassword: "Bitte gib dein Passwort ein.",
  longPassword: "Das Passwort darf höchstens 128 Zeichen lang sein.",
  emptyCode: "Bitte gib den Server-Code von deinem Gastgeber ein.",
} as const;

/**
 * The first failing rule's message, or "". The password is counted in code
 * points, the same count the password change uses, so a password that may be
 * set there (128 emoji are 256 UTF-16 units) can also sign in.
 */
export function validateAuthInput(mode: AuthMode, username: string, password: string, code: string): string {
  if (!USERNAME.test(username.trim())) return authTexts.username;
  if (password === "") return authTexts.emptyPassword;
  if ([...password].length > PASSWORD_MAX_CODE_POINTS) return authTexts.longPassword;
  if (mode === "signup" && code.trim() === "") return authTexts.emptyCode;
  return "";
}

export interface Point {
  x: number;
  y: number;
}

const GUARD_RADIUS_PX = 12;
const GUARD_HOLD_MS = 300;

/**
 * Swallows pointer clicks within 12 px of `point` until the returned finish
 * function is called: on failure the guard goes at once, on success 300 ms
 * later, each click swallowed meanwhile starting the 300 ms again.
 */
export function suppressGhostClicks(point: Point, win: Window = window): (succeeded: boolean) => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let holding = false;
  let removed = false;
  const remove = () => {
    if (removed) return;
    removed = true;
    if (timer !== null) clearTimeout(timer);
    win.removeEventListener("click", onClick, true);
  };
  const hold = () => {
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(remove, GUARD_HOLD_MS);
  };
  function onClick(event: MouseEvent) {
    if (event.detail <= 0) return;
    if (Math.hypot(event.clientX - point.x, event.clientY - point.y) > GUARD_RADIUS_PX) return;
    event.preventDefault();
    event.stopPropagation();
    if (holding) hold();
  }
  win.addEventListener("click", onClick, true);
  return (succeeded) => {
    if (removed) return;
    if (!succeeded) return remove();
    holding = true;
    hold();
  };
}

/** The host part of an address, or the whole text when it does not parse. */
export function serverHost(address: string): string {
  try {
    return new URL(address).host || address;
  } catch {
    return address;
  }
}
