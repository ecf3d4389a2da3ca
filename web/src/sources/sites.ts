// Origins of the provider sites and addresses of the metadata services the
// local catalog reads (the constants are generated from src/net/outside_hosts.json).
import {
  ANILIST_GRAPHQL_URL,
  ANIWATCH_HOST,
  ANIWORLD_HOST,
  FILMO_IPV4,
  JIKAN_API_URL,
  MYANIMELIST_PAGE_URL,
  SERIENSTREAM_IPV4,
} from "../config/outsideHosts";

export const ANIWORLD_ORIGIN = `https://${ANIWORLD_HOST}`;
export const ANIWATCH_ORIGIN = `https://${ANIWATCH_HOST}`;
export const FILMO_ORIGIN = `http://${FILMO_IPV4}`;
export const SERIENSTREAM_ORIGIN = `http://${SERIENSTREAM_IPV4}`;

export const ANILIST_ENDPOINT = ANILIST_GRAPHQL_URL;
export const JIKAN_ANIME_URL = `${JIKAN_API_URL}/v4/anime/`;

/** MyAnimeList's host name without a leading "www.". */
export const MYANIMELIST_HOST = new URL(MYANIMELIST_PAGE_URL).hostname.replace(/^www\./, "");
export const MYANIMELIST_ORIGIN = `https://${MYANIMELIST_HOST}`;
