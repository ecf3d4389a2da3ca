/* Player bridge: elects the page's video and reports it. */
