// The agent list that answers ls: the ls_result document of Agent_Info, kept built and built
// again once the registry has changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Builds the ls_result document now. 0; -8 when the registry cannot be read; -4 when the
// document cannot be built (the previous text is kept, unless it is of another database).
int32_t UpdateLsString();

// A copy of the ls_result text, built again first when the registry changed since it was built
// (a failure is printed and the previous text kept); empty when none could be built for the
// database in use.
std::optional<std::string> GetLsString();
