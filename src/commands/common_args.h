// The arguments several commands share: an account; a message (its account, folder and uid); a
// message and one more field.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "commands/command.h"

namespace brindlex {

struct AccountArgs {
  AccountConfig account;
};
inline constexpr ArgField<AccountArgs> ACCOUNT_ARGS[] = {arg<&AccountArgs::account>("account")};

struct MessageArgs {
  AccountConfig account;
  std::string folder;
  uint32_t uid = 0;
};
inline constexpr ArgField<MessageArgs> MESSAGE_ARGS[] = {
    arg<&MessageArgs::account>("account"), arg<&MessageArgs::folder>("folder"), arg<&MessageArgs::uid>("uid")};

template <class T>
struct MessageAnd {
  AccountConfig account;
  std::string folder;
  uint32_t uid = 0;
  T extra{};
};
// Read in the order account, folder, uid, `key`: a refusal names the first argument that fails.
template <class T>
constexpr std::array<ArgField<MessageAnd<T>>, 4> message_and_args(std::string_view key) {
  return {arg<&MessageAnd<T>::account>("account"), arg<&MessageAnd<T>::folder>("folder"),
          arg<&MessageAnd<T>::uid>("uid"), arg<&MessageAnd<T>::extra>(key)};
}

}  // namespace brindlex
