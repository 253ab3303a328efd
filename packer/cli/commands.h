// The packer's commands. Each takes the arguments after its name, returns
// the exit status and reports failures by throwing PackError/UsageError.
#pragma once
#include <string>
#include <vector>

using Args = std::vector<std::string>;

int command_payload(const Args& args);
int command_object(const Args& args);
int command_build(const Args& args);
int command_list(const Args& args);
int command_sign(const Args& args);
