/* Runner of the optional player-page pieces: a piece that throws is contained. */
(function () {
  if (typeof window.__tovelRunOptional === 'function') return;
  Object.defineProperty(window, '__tovelRunOptional', {
    value: function (name, piece) {
      try { piece(); } catch (error) { /* the page plays on without this piece */ }
    },
  });
})();
