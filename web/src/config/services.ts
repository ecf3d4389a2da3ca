// Addresses of outside services, fixed when the interface is built.
import { DEFAULT_ACCOUNT_SERVER_URL } from "./outsideHosts";

/** Secure origin of the default account server (the native side reads the same source). */
export const DEFAULT_ACCOUNT_SERVER = DEFAULT_ACCOUNT_SERVER_URL;

export const ANILIST_WEB_HOST = "anilist.co";
export const ANILIST_DOCS_HOST = "docs.anilist.co";

/** Where AniList sends the user back after granting access; it never follows a chosen server. */
export const ANILIST_CALLBACK_URL = `${DEFAULT_ACCOUNT_SERVER}/integrations/anilist/callback`;
export const ANILIST_DEVELOPER_PAGE = `https://${ANILIST_WEB_HOST}/settings/developer`;
export const ANILIST_AUTH_GUIDE = `https://${ANILIST_DOCS_HOST}/guide/auth/`;
