#pragma once
// Which web view may call which command from which page. Checked by the window
// shell for every call before the dispatcher sees it.
#include <string>
#include <string_view>
#include <vector>

namespace tovel::context {

// The page origin of the stored web interface.
inline constexpr std::string_view kAssetOrigin = "tovel://localhost";

// Names of the shell's own event-subscription commands.
inline constexpr std::string_view kListenCommand = "listen";
inline constexpr std::string_view kUnlistenCommand = "unlisten";

enum class PageKind { app_origin, remote };

struct RuleEntry {
  std::string label_pattern;    // "main", "player-*"
  PageKind page;
  std::string address_pattern;  // remote pages only: "https://*:*/*"
};

struct CommandRule {
  std::string command;
  std::vector<RuleEntry> entries;
};

using AccessRules = std::vector<CommandRule>;

AccessRules default_access_rules();

// True when the page address belongs to the application's own asset origin.
bool is_app_origin(std::string_view page_url);

// True when any entry of the command matches the calling web view's label and page.
bool access_allowed(const AccessRules& rules, std::string_view command, std::string_view label,
                    std::string_view page_url);

}  // namespace tovel::context
