#pragma once
// The request filter of a player web view: every request to a listed ad host
// (or a subdomain) is answered with an empty resource of the asset scheme.
#include <functional>
#include <string>

#include "app/application.hpp"
#include "app/result.hpp"

namespace tovel::adblock {

inline constexpr const char* kFilterPlayerOnly = "Werbefilter nur für den Player freigegeben.";
inline constexpr const char* kFilterUnavailable = "Werbefilter nicht verfügbar.";
inline constexpr const char* kFilterNotInstalled = "Werbefilter konnte nicht installiert werden.";
inline constexpr const char* kFilterTimedOut = "Werbefilter-Zeitlimit erreicht.";
inline constexpr const char* kPlayerFilterUnavailable = "Player-Netzwerkfilter nicht verfügbar.";

// Installs the filter on the web view `label` through a main-thread turn and
// answers within 30 s (on a task or the main thread); never blocks a thread. Any thread.
void install_network_filter(Application& app, const std::string& label, std::function<void(Result<void>)> done);

}  // namespace tovel::adblock
