// Which AniList pages the interface may ask the host to open in the system
// browser. The host checks its own, stricter twin of this rule as well.
import { ANILIST_AUTH_GUIDE, ANILIST_CALLBACK_URL, ANILIST_WEB_HOST } from "../config/services";

const MAX_LENGTH = 2048;
// Controls, the space and the Unicode spaces; C1 controls are left to the host.
const FORBIDDEN = /[\u0000-\u001f\u007f \u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff]/;
const ORIGIN = `https://${ANILIST_WEB_HOST}`;
const CLIENT_ID = /^[0-9]{1,20}$/;
const STATE = /^[A-Za-z0-9_-]{16,512}$/;

function authorizeQueryValid(search: string): boolean {
  const pairs = [...new URLSearchParams(search)];
  if (pairs.length !== 4) return false;
  const query = new Map(pairs);
  if (query.size !== 4) return false;
  return (
    CLIENT_ID.test(query.get("client_id") ?? "") &&
    query.get("response_type") === "code" &&
    query.get("redirect_uri") === ANILIST_CALLBACK_URL &&
    STATE.test(query.get("state") ?? "")
  );
}

/** The developer-settings page or a well-formed authorization address. */
export function validAniListPage(text: string): boolean {
  if (typeof text !== "string" || text.length > MAX_LENGTH || FORBIDDEN.test(text)) return false;
  if (!text.startsWith(`${ORIGIN}/`)) return false;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return false;
  }
  if (url.origin !== ORIGIN || url.username !== "" || url.password !== "" || url.hash !== "") return false;
  // The raw authority, so that an empty port or user part is refused too.
  if (text.split("/")[2] !== ANILIST_WEB_HOST) return false;
  if (url.pathname === "/settings/developer") return url.search === "";
  if (url.pathname !== "/api/v2/oauth/authorize") return false;
  return authorizeQueryValid(url.search);
}

/** Exactly AniList's authentication guide. */
export function validAniListHelp(text: string): boolean {
  return text === ANILIST_AUTH_GUIDE;
}
