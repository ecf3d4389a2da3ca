// Addresses of outside services, fixed when the interface is built.

/** Secure origin of the default account server (the native side uses the same one). */
export const DEFAULT_ACCOUNT_SERVER = "https://account.tovel.dev";

export const ANILIST_WEB_HOST = "anilist.co";
export const ANILIST_DOCS_HOST = "docs.anilist.co";

/** Where AniList sends the user back after granting access; it never follows a chosen server. */
export const ANILIST_CALLBACK_URL = `${DEFAULT_ACCOUNT_SERVER}/integrations/anilist/callback`;
export const ANILIST_DEVELOPER_PAGE = `https://${ANILIST_WEB_HOST}/settings/developer`;
export const ANILIST_AUTH_GUIDE = `https://${ANILIST_DOCS_HOST}/guide/auth/`;
