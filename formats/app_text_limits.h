// How long a stored text (an --arg text, an --env entry NAME=VALUE) can get
// once the launcher has expanded it: the packer refuses a text whose longest
// expansion is over text_units, and the launcher's buffers are sized to
// match (launcher/launch/app_command.cpp, launcher/paths/expand.cpp).
#pragma once

namespace app_text_limits {

// A stored text expanded, without its terminator: the launcher's buffer
// for one, and the longest variable Windows takes.
constexpr int text_units = 32767;

// The longest value the launcher gives each placeholder of a stored text.
// {COMPANY}, {PRODUCT} and {VERSION} are the build's own texts, as long as
// they are; {PROGRAM} and its parts are refused in stored texts.
constexpr int path_units = 4095;           // {RUN_DIR}, {TEMP}: a path buffer
constexpr int launcher_path_units = 4096;  // {LAUNCHER}, {LAUNCHER_DIR}
constexpr int shell_folder_units = 260;    // {HOME}, {CACHE_DIR}: MAX_PATH
constexpr int pid_units = 10;              // a 32-bit process id in decimal
constexpr int time_units = 19;             // {TIME}
constexpr int time_us_units = 6;           // {TIME_US}
constexpr int random_units = 11;           // {RANDOM}

}  // namespace app_text_limits
