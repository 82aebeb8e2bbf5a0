#include "app/painting.h"
#include "app/run.h"
#include "shell/plugins/system.h"

int main(int argc, char** argv) {
  // Kept for a restart, which re-executes the program as it was started.
  brindlex::shell::set_launch_args(argc, argv);
  // While the process is still one thread: the web process takes its environment from here.
  brindlex::choose_painting();
  brindlex::run();
}
