#include "app/run.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
  // Kept for a restart, which re-executes the program as it was started.
  brindlex::shell::set_launch_args(argc, argv);
  brindlex::run();
}
