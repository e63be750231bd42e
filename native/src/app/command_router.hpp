#pragma once

#include <span>

#include "framework/command.hpp"
#include "framework/invocation.hpp"

namespace quon::app {

// The one command handler: takes the invocation when its name is one of the program's
// commands (answered already, or handed to its task) and answers true; otherwise leaves it
// untouched and answers false, and the framework replies "Command {name} not found".
bool command_router(framework::Invocation& invocation);

// Every registered command, in table order.
std::span<const framework::CommandRow> command_rows();

}  // namespace quon::app
