// Preloaded into the program by the remote-content window test: writes each name the program's
// processes (the web view's among them) look up to the file $BRINDLEX_LOOKUP_LOG, one a line, then
// looks it up as usual.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

typedef int (*lookup_fn)(const char*, const char*, const struct addrinfo*, struct addrinfo**);

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** res) {
  static lookup_fn real;
  if (!real) real = (lookup_fn)dlsym(RTLD_NEXT, "getaddrinfo");
  const char* log = getenv("BRINDLEX_LOOKUP_LOG");
  if (log && node) {
    int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      dprintf(fd, "%s\n", node);
      close(fd);
    }
  }
  return real(node, service, hints, res);
}
