#pragma once
// The UI probe: asks the main web view whether the interface shows its cards
// and whether the shell's page interface, bootstrap and fetch_source answer,
// and writes the first complete answer to the driver's file.
#include <string>

#include "qa/await.hpp"

namespace tovel::qa {

inline constexpr int kProbeAttempts = 90;
inline constexpr milliseconds kProbeInterval{500};

// One self-contained expression; its completion value is the probe answer.
const std::string& ui_probe_script();

// The callback of one probe evaluation (main thread): writes `answer` whole to
// `output_path` when accepts_probe_answer takes it.
void write_ui_probe_result(const std::string& output_path, const std::string& answer);

// Starts the probe loop as a task of its own with the given pauses; `finished`
// runs when the loop ends. Any thread.
void start_ui_probe(Application& app, std::string output_path, Pause pause, std::function<void()> finished = nullptr);

}  // namespace tovel::qa
