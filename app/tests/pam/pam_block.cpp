// A PAM module for the owner-check tests that blocks: it marks that it was entered, then
// waits until the test writes to the FIFO named by its "fifo=" argument, and refuses.
#include <fcntl.h>
#include <security/pam_modules.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

std::string argument(int argc, const char** argv, const char* name) {
  const size_t n = std::strlen(name);
  for (int i = 0; i < argc; ++i)
    if (std::strncmp(argv[i], name, n) == 0) return argv[i] + n;
  return {};
}

}  // namespace

extern "C" {

PAM_EXTERN int pam_sm_authenticate(pam_handle_t*, int, int argc, const char** argv) {
  const std::string fifo = argument(argc, argv, "fifo=");
  const int mark = open((fifo + ".entered").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (mark >= 0) close(mark);
  const int fd = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);  // blocks until the test opens it
  if (fd >= 0) {
    char c = 0;
    (void)!read(fd, &c, 1);
    close(fd);
  }
  return PAM_AUTH_ERR;
}

PAM_EXTERN int pam_sm_setcred(pam_handle_t*, int, int, const char**) { return PAM_SUCCESS; }
PAM_EXTERN int pam_sm_acct_mgmt(pam_handle_t*, int, int, const char**) { return PAM_SUCCESS; }

}  // extern "C"
