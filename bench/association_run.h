// The association run: how long a new agent takes from its association request to its first
// stored report, with a number of agents already registered, and what the manager spends on it.
#pragma once

#include <string>
#include <vector>

struct AssociationSettings {
  std::string build;                        // where phd-manager and phd-agent-sim are
  std::string directory;                    // the manager's folder, where its database lands
  std::vector<std::string> managerOptions;
  int associations = 0;                     // measured, each by a new agent
  int registered = 0;                       // agents registered before measuring
  int clients = 1;                          // threads that associate at once
  // The measured associations are made by the registered agents in turn (devices that come
  // back), not by new agents.
  bool returning = false;
};

// Starts the manager in settings.directory, registers the agents, runs the associations,
// prints the figures and stops the manager. 0, or 1 when an association or the registration
// failed.
int runAssociations(const AssociationSettings& settings);
