/* Player overlay: controls and notices drawn over the page. */
