// Stand-ins for the outside metadata services (AniList, Jikan) under
// "/outside/<service>/…", for tests that route those addresses to loopback.
// Seed "outside" with replies by path ({"/outside/anilist": reply}) or, in
// process, with a function ({service, path, body, res}) that answers a reply
// or writes to `res` itself; unseeded paths answer 404.
export function register(fixture) {
  const standIn = ({ path, body, res, seeds }) => {
    const service = path.split("/")[2] ?? "";
    const answer = seeds.outside;
    if (typeof answer === "function") return answer({ service, path, body, res });
    const reply = answer?.[path] ?? answer?.[`/outside/${service}`];
    return reply ?? { status: 404, json: { error: "no stand-in seeded" } };
  };
  for (const method of ["GET", "POST"]) fixture.route(method, "/outside/", standIn, { prefix: true, auth: "none" });
}
