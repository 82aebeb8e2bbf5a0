#pragma once
// How the shell hands a page's command call to the core's dispatcher; start-up supplies it.
#include "commands/command.h"

namespace brindlex::shell {

using CommandHandler = bool (*)(CommandCall);

}  // namespace brindlex::shell
