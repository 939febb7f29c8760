#pragma once

#include <optional>

// The parts a second process of the shell tests plays, chosen by its first
// argument: "--instance-probe" starts and reports, "--instance-hold" starts,
// reports and stays until its standard input closes, "--instance-crash"
// starts, reports and dies without cleaning up; they report "first" or
// "running" on standard output. "--instance-squat" (run as root) takes this
// user's instance name as the user nobody, reports "squatting" and stays until
// its standard input closes.
// Empty when the arguments name no part.
[[nodiscard]] std::optional<int> runInstanceRole(int &argc, char **argv);
