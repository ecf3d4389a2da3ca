/** web/package.json's version, set by the build. */
declare const __TOVEL_VERSION__: string;
