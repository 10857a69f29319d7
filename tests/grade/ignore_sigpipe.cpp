// The test programs that hold a wire::Session ignore SIGPIPE from their
// start, as dbtable-grade's main() does: a write to a host that has closed
// its pipe is EPIPE, not the end of the test program.
#include <csignal>

namespace {

const bool kSigpipeIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

}  // namespace
