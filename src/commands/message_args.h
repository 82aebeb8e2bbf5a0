// The arguments of the commands that act on one message: its account, folder and uid.
#pragma once

#include <cstdint>
#include <string>

#include "commands/command.h"

namespace brindlex {

struct MessageArgs {
  AccountConfig account;
  std::string folder;
  uint32_t uid = 0;
};
inline constexpr ArgField<MessageArgs> MESSAGE_ARGS[] = {
    arg<&MessageArgs::account>("account"), arg<&MessageArgs::folder>("folder"), arg<&MessageArgs::uid>("uid")};

}  // namespace brindlex
